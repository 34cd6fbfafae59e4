/*
 * Builds a live Qt dialog from a parsed dialog template and shows or renders it. The constructor
 * derives dialog base units from the template's font, sizes a fixed client widget from the
 * template, and places one Qt widget per readable control at its converted rectangle, recording
 * each in the control list. DisplayDialog runs it modally: a left double-click on the client
 * returns 0, a right-button release returns 1, and closing the window returns 0.
 * RenderDialogCommand opens an executable, renders one dialog resource offscreen to a PNG and
 * prints a tab-separated line per control.
 */
#include "gui/DialogView.h"

#include "imaging/ResImage.h"
#include "reader/Open.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "resources/Icons.h"

#include <QApplication>
#include <cstdio>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace modulart;

namespace {

// "&&" is one ampersand, "&x" underlines x: labels show the text without
// the marks.
QString WithoutMnemonics(const QString& text)
{
    // Each '&' that has a character after it is dropped and that character is copied as it is, so
    // "A&&B" becomes "A&B" and "&File" becomes "File"; a trailing '&' is kept because the bounds
    // test fails.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The dialog's font: the template's face and size at 96 dots per inch, as
// the platform sizes dialog fonts; the system font otherwise.
QFont DialogQFont(const TDialogFont& f)
{
    QFont font = QApplication::font();
    if (f.System) {
        // The system-font case ignores the template's face and size and uses a fixed 16-pixel bold
        // font.
        font.setPixelSize(16);
        font.setBold(true);
        return font;
    }
    font.setFamily(QString::fromStdString(f.Face));
    // For example, 8 points gives 8*96/72, about 10.7, rounded by MulDivRound; the max keeps a
    // zero or negative size at one pixel.
    font.setPixelSize(std::max(1, MulDivRound(f.PointSize, 96, 72)));
    // Any weight from 600 up is drawn bold and everything below is drawn normal.
    font.setWeight(f.Weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(f.Italic);
    return font;
}

// The icon a static icon control names: the icon group of that name or
// number, its image nearest the control's size.
QImage ControlIcon(const TPEReader* reader, const TDialogControl& control, int size)
{
    if (!reader) return {};
    // An ordinal title is looked up by its decimal number, and any other title by its text.
    const std::string name = control.Title.IsOrdinal ? std::to_string(control.Title.Ordinal) : control.TitleText;
    try {
        // Each failed step, such as a negative index from FindResource or no best entry, ends with
        // a null image. An exception while reading or decoding does the same, so a broken icon
        // leaves an empty label instead of stopping the dialog.
        const int64_t group = reader->FindResource(kResTypeGroupIcon, name);
        if (group < 0) return {};
        const auto entries = IconGroupEntries(reader->ResourceBytes(reader->ResourceItems()[group]));
        const int best = BestIconEntry(entries, size);
        if (best < 0) return {};
        const int64_t icon = reader->FindResource(kResTypeIcon, std::to_string(entries[best].Id));
        if (icon < 0) return {};
        return imaging::DecodeIcon(reader->ResourceBytes(reader->ResourceItems()[icon]), false).Image;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

TLiveDialog::TLiveDialog(const TDialogTemplate& dialog, const TPEReader* reader, QWidget* parent)
    : QDialog(parent), FReader(reader)
{
    // With no caption, the window title is empty.
    setWindowTitle(dialog.Caption ? QString::fromStdString(*dialog.Caption) : QString());
    const QFont font = DialogQFont(DialogFontOf(dialog));
    setFont(font);
    const QFontMetrics metrics(font);
    // The advance of all 52 letters and the line height feed DialogBaseUnits. Every
    // DialogUnitsToPixels call below uses FUnits, so it must be set before the client and the
    // controls are sized.
    FUnits = DialogBaseUnits(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                             metrics.height());

    FClient = new QWidget(this);
    FClient->setObjectName(QStringLiteral("client"));
    const TPixelRect size = DialogUnitsToPixels(0, 0, dialog.CX, dialog.CY, FUnits);
    // The clamp keeps a zero or huge template size between 1 and 4096 pixels on each side.
    FClient->setFixedSize(std::clamp(size.Width, 1, 4096), std::clamp(size.Height, 1, 4096));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A fixed-size constraint with no margins makes the dialog exactly as large as the client.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(FClient);
    // Clicks on the client's empty area reach HandleMouse through this filter. Static controls are
    // transparent to the mouse, so clicks over them reach the client as well.
    FClient->installEventFilter(this);

    for (const TDialogControl& control : dialog.Controls) {
        // A control whose title was not fully read gets no widget and no entry in the control
        // list.
        if (!control.TitleRead) continue;
        const TControlKind kind = ControlKindOf(control);
        TLiveControl live;
        live.Kind = kind;
        // An ordinal class is turned into a name by DialogClassName; the name also becomes the
        // widget's object name.
        live.ClassName = control.Class.IsOrdinal ? DialogClassName(control.Class.Ordinal) : control.ClassName;
        live.Text = QString::fromStdString(control.TitleText);
        live.Rect = DialogUnitsToPixels(control.X, control.Y, control.CX, control.CY, FUnits);
        live.Widget = MakeControl(control, kind, FClient);
        live.Widget->setObjectName(QString::fromStdString(live.ClassName));
        // A negative width or height from the template is placed as zero.
        live.Widget->setGeometry(live.Rect.X, live.Rect.Y, std::max(0, live.Rect.Width), std::max(0, live.Rect.Height));
        if (kind == TControlKind::ComboBox) {
            // The template's height includes the dropped-down list; the
            // closed box is one line high.
            live.Widget->resize(live.Widget->width(),
                                std::min(std::max(0, live.Rect.Height), live.Widget->sizeHint().height()));
        }
        live.Widget->setEnabled(!(control.Style & kWsDisabled));
        // A control without the visible style bit is still created and listed, only hidden.
        live.Widget->setVisible(control.Style & kWsVisible);
        live.Widget->installEventFilter(this);
        FControls.push_back(std::move(live));
    }
}

QWidget* TLiveDialog::MakeControl(const TDialogControl& control, TControlKind kind, QWidget* parent)
{
    const QString text = QString::fromStdString(control.TitleText);
    auto transparent = [](QWidget* w) {
        // Static controls let the mouse through to the dialog, as on the platform.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        return w;
    };
    switch (kind) {
    case TControlKind::PushButton:
    case TControlKind::DefPushButton: {
        auto* b = new QPushButton(text, parent);
        // Turning auto-default off keeps the default role on DefPushButton alone, even when
        // another button takes focus.
        b->setDefault(kind == TControlKind::DefPushButton);
        b->setAutoDefault(false);
        return b;
    }
    case TControlKind::CheckBox: return new QCheckBox(text, parent);
    case TControlKind::ThreeState: {
        auto* c = new QCheckBox(text, parent);
        c->setTristate(true);
        return c;
    }
    case TControlKind::RadioButton: return new QRadioButton(text, parent);
    case TControlKind::GroupBox: return transparent(new QGroupBox(WithoutMnemonics(text), parent));
    case TControlKind::Edit: return new QLineEdit(text, parent);
    case TControlKind::MultiLineEdit: return new QPlainTextEdit(text, parent);
    case TControlKind::StaticText: {
        auto* l = new QLabel(WithoutMnemonics(text), parent);
        l->setTextFormat(Qt::PlainText);
        const int align = StaticAlignment(control.Style);
        // An alignment of 1 centres the text, 2 right-aligns it and any other value left-aligns
        // it; the text is always top-aligned.
        l->setAlignment((align == 1 ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        // The low five style bits give the static type, and two of its values turn word wrap off.
        const uint32_t type = control.Style & 0x1F;
        l->setWordWrap(type != 0xB && type != 0xC);
        if (control.Style & 0x1000) l->setFrameStyle(QFrame::Panel | QFrame::Sunken); // SS_SUNKEN
        return transparent(l);
    }
    case TControlKind::StaticIcon: {
        auto* l = new QLabel(parent);
        const QImage icon = ControlIcon(FReader, control, 32);
        // With no icon found, the label stays empty but keeps its place and size.
        if (!icon.isNull()) l->setPixmap(QPixmap::fromImage(icon));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return transparent(l);
    }
    case TControlKind::StaticImage: {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        return transparent(f);
    }
    case TControlKind::StaticFrame: {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        const uint32_t type = control.Style & 0x1F;
        QPalette p = f->palette();
        // The type picks the border colour: black, gray, or white for any other value.
        p.setColor(QPalette::WindowText, type == 7 ? Qt::black : type == 8 ? Qt::gray : Qt::white);
        f->setPalette(p);
        return transparent(f);
    }
    case TControlKind::StaticRect: {
        auto* f = new QFrame(parent);
        const uint32_t type = control.Style & 0x1F;
        QPalette p = f->palette();
        // The type picks the fill colour in the same way; auto-fill is needed for the palette's
        // window colour to be painted.
        p.setColor(QPalette::Window, type == 4 ? Qt::black : type == 5 ? Qt::gray : Qt::white);
        f->setPalette(p);
        f->setAutoFillBackground(true);
        return transparent(f);
    }
    case TControlKind::StaticEtched: {
        auto* f = new QFrame(parent);
        const uint32_t type = control.Style & 0x1F;
        // The type picks a horizontal line, a vertical line, or otherwise a sunken box.
        f->setFrameStyle((type == 0x10 ? QFrame::HLine : type == 0x11 ? QFrame::VLine : QFrame::Box) | QFrame::Sunken);
        return transparent(f);
    }
    case TControlKind::ListBox: return new QListWidget(parent);
    case TControlKind::ComboBox: {
        auto* c = new QComboBox(parent);
        // The low two style bits make values 0 and 1 editable and values 2 and 3 not editable.
        c->setEditable((control.Style & 0x3) == 2 ? false : (control.Style & 0x3) != 3);
        return c;
    }
    case TControlKind::ScrollBarH: return new QScrollBar(Qt::Horizontal, parent);
    case TControlKind::ScrollBarV: return new QScrollBar(Qt::Vertical, parent);
    case TControlKind::ListView:
    case TControlKind::TreeView: {
        auto* t = new QTreeWidget(parent);
        t->setHeaderHidden(true);
        // Only the tree view shows root decoration, so a list view is drawn flat.
        t->setRootIsDecorated(kind == TControlKind::TreeView);
        return t;
    }
    case TControlKind::TabControl: {
        auto* t = new QTabWidget(parent);
        return t;
    }
    case TControlKind::ProgressBar: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        p->setValue(0);
        return p;
    }
    // Style bit 0x2 makes the slider vertical.
    case TControlKind::TrackBar: return new QSlider((control.Style & 0x2) ? Qt::Vertical : Qt::Horizontal, parent);
    case TControlKind::UpDown: {
        auto* s = new QSpinBox(parent);
        return s;
    }
    case TControlKind::DatePicker: return new QDateEdit(parent);
    case TControlKind::RichEdit: {
        auto* e = new QTextEdit(parent);
        e->setPlainText(text);
        return e;
    }
    case TControlKind::Link: {
        auto* l = new QLabel(text, parent);
        l->setTextFormat(Qt::RichText);
        return l;
    }
    // Custom, and any kind not named in the switch, falls through to the labelled frame below.
    case TControlKind::Custom: break;
    }
    // An unknown class: a frame labelled with its name.
    auto* f = new QFrame(parent);
    f->setFrameStyle(QFrame::Box | QFrame::Plain);
    // The label shows the template's class text, not the name derived from an ordinal.
    auto* l = new QLabel(QString::fromStdString(control.ClassName), f);
    l->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(f);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(l);
    return transparent(f);
}

// Returns true when it consumed the event and ended the dialog; any other event is left to the
// caller.
bool TLiveDialog::HandleMouse(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        done(0);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        done(1);
        return true;
    }
    return false;
}

bool TLiveDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only events on the client are handled here; the filter is also installed on controls, but
    // their events go on to QDialog.
    if (watched == FClient && HandleMouse(event)) return true;
    return QDialog::eventFilter(watched, event);
}

void TLiveDialog::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!HandleMouse(event)) QDialog::mouseDoubleClickEvent(event);
}

void TLiveDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (!HandleMouse(event)) QDialog::mouseReleaseEvent(event);
}

void TLiveDialog::closeEvent(QCloseEvent* event)
{
    // The result is set to 0 before the base handler runs, so closing the window makes exec return
    // 0.
    setResult(0);
    QDialog::closeEvent(event);
}

int DisplayDialog(const TPEReader& reader, uint32_t index, QWidget* parent)
{
    // An out-of-range index returns -1 before anything is parsed.
    if (index >= reader.ResourceCount()) return -1;
    // A QPointer is used so that focus is restored only if the previously focused widget still
    // exists after the modal dialog.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    int code = -1;
    {
        const TDialogTemplate dialog = ParseDialogTemplate(reader.ResourceBytes(reader.ResourceItems()[index]), NarrowResources(reader.ExeImage()));
        // -1 means the dialog could not be shown; 0 and 1 come from the mouse gestures or from
        // closing.
        if (!dialog.HeaderRead) return -1;
        TLiveDialog live(dialog, &reader, parent);
        code = live.exec();
    }
    if (focus) focus->setFocus();
    return code;
}

int RenderDialogCommand(const QStringList& arguments)
{
    // arguments: program, --render-dialog, FILE, INDEX, OUT.png
    if (arguments.size() != 5) {
        std::fprintf(stderr, "Usage: kavex-modulart --render-dialog FILE INDEX OUT.png\n");
        return 2;
    }
    bool ok = false;
    // A value that is not a whole unsigned number, such as "7x", leaves ok false.
    const uint32_t index = arguments[3].toUInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "INDEX must be a number: %s\n", arguments[3].toUtf8().constData());
        return 2;
    }
    TPEReader reader;
    const TOpenResult opened = OpenExecutable(reader, arguments[2].toStdString());
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.Error.c_str());
        return 1;
    }
    // The index is checked before ResourceItems()[index] is read; a type other than 5 is reported
    // as not a dialog.
    if (index >= reader.ResourceCount() || reader.ResourceItems()[index].Typ != 5) {
        std::fprintf(stderr, "Resource %u is not a dialog\n", index);
        return 1;
    }
    const TDialogTemplate dialog = ParseDialogTemplate(reader.ResourceBytes(reader.ResourceItems()[index]), NarrowResources(reader.ExeImage()));
    if (!dialog.HeaderRead) {
        std::fprintf(stderr, "Resource %u is cut short before its dialog header ends\n", index);
        return 1;
    }
    TLiveDialog live(dialog, &reader);
    // This attribute lets show() lay out and create every widget without a window appearing, so
    // grab() can paint the client.
    live.setAttribute(Qt::WA_DontShowOnScreen);
    live.show();
    // Only the client is grabbed, so the window frame and title are left out of the image.
    const QImage picture = live.Client()->grab().toImage();
    live.hide();
    // The same local 8-bit bytes serve as the output path and the error text.
    const QByteArray out = arguments[4].toLocal8Bit();
    if (!picture.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", out.constData());
        return 1;
    }
    // Each line gives class, text, x, y, width, height and kind, separated by tabs. Geometry is
    // read after the combo-box resize, so a combo box reports its one-line height.
    for (const TLiveControl& c : live.Controls()) {
        const QRect g = c.Widget->geometry();
        std::printf("%s\t%s\t%d\t%d\t%d\t%d\t%s\n", OneLineField(c.ClassName).c_str(),
                    OneLineField(c.Text.toUtf8().toStdString()).c_str(), g.x(), g.y(),
                    g.width(), g.height(), ControlKindName(c.Kind));
    }
    return 0;
}
