// What the built-in rules detect and the user's own rules on the Indicators
// page: the "Detected:" line, loading rule files, their matches with "Show in
// Hex View", compile errors with their line, the rule paths kept with the
// layout, and the hex view's "Copy as YARA hex string" (Qt Test, offscreen).
#include "gui/HexView.h"
#include "gui/IndicatorsPage.h"
#include "gui/MainWindow.h"
#include "gui/RulesPanel.h"
#include "layout/LayoutStorage.h"
#include "layout/gui/LMForm.h"
#include "match/Detections.h"
#include "tests/PEBuilder.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <fstream>

using namespace testpe;

namespace {

// A PE32 whose sections are named as UPX names its own: 0x20 bytes each.
Bytes UpxImage()
{
    PEBuilder pe;
    uint32_t va = 0x1000;
    for (const char* name : {"UPX0", "UPX1"}) {
        pe.AddSection(name, va, Bytes(0x20, 0x90), 0xE0000060);
        va += 0x1000;
    }
    return pe.Build();
}

Bytes PlainImage()
{
    PEBuilder pe;
    pe.AddSection(".text", 0x1000, Bytes(0x40, 0xC3), 0x60000020);
    return pe.Build();
}

// Where a text first stands in the bytes.
uint64_t OffsetOf(const Bytes& b, const std::string& text)
{
    const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
    return static_cast<uint64_t>(at - b.begin());
}

// Saves a picture beside the other tests' and, when MODULART_SHOTS names a
// folder, there too.
void Shot(QWidget& w, const QString& name)
{
    const QPixmap p = w.grab();
    p.save(QStringLiteral(MODULART_GUI_SHOTS "/") + name);
    const QString dir = qEnvironmentVariable("MODULART_SHOTS");
    if (!dir.isEmpty()) p.save(dir + QLatin1Char('/') + name);
}

constexpr char kUpxRules[] = R"(rule upx_sections : packer upx
{
    meta:
        description = "UPX section names"
        score = 7
    strings:
        $s0 = "UPX0"
        $s1 = "UPX1"
    condition:
        all of them
}

rule never { strings: $a = "no such text anywhere" condition: $a }
)";

} // namespace

class TestRulesPanel : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QString FUpx, FPlain;
    int FCase = 0;

    QString Write(const QString& name, const std::string& bytes)
    {
        const QString path = FDir.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    QString Write(const QString& name, const Bytes& b) { return Write(name, std::string(b.begin(), b.end())); }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FUpx = Write(QStringLiteral("packed.exe"), UpxImage());
        FPlain = Write(QStringLiteral("plain.exe"), PlainImage());
    }

    // Each case gets a layout file of its own.
    void init()
    {
        const QString ini = FDir.filePath(QStringLiteral("case%1/layout.ini").arg(++FCase));
        TLMForm::SetApplicationStorage(std::make_shared<modulart::TLayoutManagerINIStorage>(ini.toStdString()));
    }

    void detectionsAndRuleMatches()
    {
        Twnd_pe_Main w;
        w.resize(1100, 760);
        w.show();
        w.OpenFile(FUpx);
        w.pc->setCurrentIndex(pgIndicators);
        TIndicatorsPage* page = w.IndicatorsPage;
        page->WaitReady();
        QVERIFY(page->Ready());
        QCOMPARE(page->Detected->text(), QStringLiteral("Detected: packer UPX"));

        // Rules loaded once scan the open file, then each file opened afterwards.
        TRulesPanel* rules = page->Rules;
        rules->LoadRules({Write(QStringLiteral("upx.yar"), std::string(kUpxRules))});
        rules->WaitReady();
        TRuleMatchModel* model = rules->Model();
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex rule = model->index(0, TRuleMatchModel::colName);
        QCOMPARE(rule.data().toString(), QStringLiteral("upx_sections"));
        const QString details = model->index(0, TRuleMatchModel::colDetails).data().toString();
        QVERIFY2(details.contains(QStringLiteral("tags: packer, upx")) && details.contains(QStringLiteral("score = 7")) &&
                     details.contains(QStringLiteral("description = UPX section names")),
                 qPrintable(details));
        QCOMPARE(model->rowCount(rule), 2);
        const Bytes image = UpxImage();
        const uint64_t upx1 = OffsetOf(image, "UPX1");
        const QModelIndex s1 = model->index(1, TRuleMatchModel::colName, rule);
        QCOMPARE(s1.data().toString(), QStringLiteral("$s1"));
        QCOMPARE(model->index(1, TRuleMatchModel::colOffset, rule).data().toString(),
                 QStringLiteral("0x") + QString::number(upx1, 16).toUpper().rightJustified(8, QLatin1Char('0')));
        QCOMPARE(model->index(1, TRuleMatchModel::colLength, rule).data().toString(), QStringLiteral("4"));
        QCOMPARE(rules->Status->text(), QStringLiteral("1 of 2 rule(s) matched"));

        // A rule row has no bytes of its own; a string row's are selected in the Hex View.
        rules->View->setCurrentIndex(rule);
        QVERIFY(!rules->bShowInHex->isEnabled());
        rules->View->setCurrentIndex(s1);
        QVERIFY(rules->bShowInHex->isEnabled());
        Shot(w, QStringLiteral("rules-matches.png"));
        QTest::mouseClick(rules->bShowInHex, Qt::LeftButton);
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), upx1);
        QCOMPARE(w.HexEd->SelectionSize(), uint64_t(4));
        // The double click does the same for the first string.
        w.pc->setCurrentIndex(pgIndicators);
        const QModelIndex s0 = model->index(0, TRuleMatchModel::colName, rule);
        rules->View->setCurrentIndex(s0);
        emit rules->View->doubleClicked(s0);
        QCOMPARE(w.HexEd->SelectionStart(), OffsetOf(image, "UPX0"));

        // The next file is scanned with the same rules: nothing of it matches.
        w.OpenFile(FPlain);
        page->WaitReady();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(rules->Status->text(), QStringLiteral("0 of 2 rule(s) matched"));
        const std::string summary = modulart::DetectionSummary(modulart::Detections(w.PE()));
        QCOMPARE(page->Detected->text(),
                 summary.empty() ? QStringLiteral("Detected: nothing") : QStringLiteral("Detected: ") + QString::fromStdString(summary));
    }

    void compileErrorsWithTheirLine()
    {
        Twnd_pe_Main w;
        w.resize(1100, 760);
        w.show();
        w.OpenFile(FUpx);
        w.pc->setCurrentIndex(pgIndicators);
        TRulesPanel* rules = w.IndicatorsPage->Rules;
        const QString bad = Write(QStringLiteral("bad.yar"), std::string("rule bad\n{\n  condition: nonsense +\n}\n"));
        const QString good = Write(QStringLiteral("good.yar"), std::string(kUpxRules));
        rules->LoadRules({bad, good});
        w.IndicatorsPage->WaitReady();
        const TRuleMessageModel* messages = rules->MessageModel();
        QVERIFY(messages->rowCount() >= 1);
        QVERIFY(!rules->MessageView->isHidden());
        QCOMPARE(messages->index(0, TRuleMessageModel::colFile).data().toString(), bad);
        QVERIFY(messages->index(0, TRuleMessageModel::colLine).data().toString().toInt() >= 3);
        QVERIFY(messages->index(0, TRuleMessageModel::colMessage).data().toString().startsWith(QStringLiteral("error: ")));
        // The file that compiles still scans.
        QCOMPARE(rules->Model()->rowCount(), 1);
        QVERIFY(rules->Status->text().contains(QStringLiteral("errors")));
        // The list has room of its own under the matches.
        QApplication::processEvents();
        QVERIFY(rules->MessageView->height() >= 40);
        Shot(w, QStringLiteral("rules-error.png"));
        // Rules that compile clear the list.
        rules->LoadRules({good});
        rules->WaitReady();
        QCOMPARE(messages->rowCount(), 0);
        QVERIFY(rules->MessageView->isHidden());
    }

    void rulePathsKeptWithThePersistentLayout()
    {
        const QString a = Write(QStringLiteral("a.yar"), std::string(kUpxRules));
        const QString folder = FDir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        Write(QStringLiteral("folder/b.yar"), std::string("rule b { strings: $a = \"UPX1\" condition: $a }"));
        {
            Twnd_pe_Main w;
            w.show();
            // Read-only layout: nothing is written.
            w.IndicatorsPage->Rules->LoadRules({a});
            emit w.IndicatorsPage->Rules->RulePathsChanged();
            const auto storage = TLMForm::ApplicationStorage();
            QVERIFY(!modulart::TLayoutManagerINIStorage(storage->FileName()).ValueExists("Twnd_pe_Main\\RulesPanel", "RulePaths"));
            w.acPersistent->trigger();
            w.IndicatorsPage->Rules->LoadRules({a, folder});
            emit w.IndicatorsPage->Rules->RulePathsChanged();
            QCOMPARE(QString::fromStdString(modulart::TLayoutManagerINIStorage(storage->FileName())
                                                .ReadString("Twnd_pe_Main\\RulesPanel", "RulePaths", "")),
                     a + QLatin1Char('|') + folder);
            w.IndicatorsPage->Rules->WaitReady();
        }
        // The next window loads them at start and scans the file it opens.
        Twnd_pe_Main w;
        w.show();
        TRulesPanel* rules = w.IndicatorsPage->Rules;
        QCOMPARE(rules->RulePaths(), a + QLatin1Char('|') + folder);
        w.OpenFile(FUpx);
        w.IndicatorsPage->WaitReady();
        QCOMPARE(rules->Model()->rowCount(), 2);
    }

    void copyAsYaraHexString()
    {
        std::vector<uint8_t> bytes(0x20000, 0xAB);
        const uint8_t head[] = {0x4D, 0x5A, 0x90, 0x00};
        std::copy(std::begin(head), std::end(head), bytes.begin());
        THexView view;
        view.resize(600, 300);
        view.SetData(bytes.data(), bytes.size());
        view.show();
        view.SelectRange(0, 4);
        view.CopyAsYaraHex();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("{ 4D 5A 90 00 }"));
        view.SelectRange(2, 3);
        QCOMPARE(view.SelectionYaraHex(), QStringLiteral("{ 90 00 AB }"));
        // 64 KiB is the most; one byte more gives nothing.
        view.SelectRange(0, modulart::kYaraHexLimit);
        QCOMPARE(view.SelectionYaraHex().size(), qsizetype(3 + 3 * modulart::kYaraHexLimit));
        view.SelectRange(0, modulart::kYaraHexLimit + 1);
        QVERIFY(view.SelectionYaraHex().isEmpty());
    }
};

QTEST_MAIN(TestRulesPanel)
#include "test_rules_panel.moc"
