// The " Strings " page: the ANSI or the Unicode strings the reader found,
// one a line with line numbers from 0, chosen by the sub-tabs " ASCII " and
// " Unicode ", in a read-only text view where any run of text can be
// selected and copied. The lists are shown through a model, never copied
// into the view, so a million strings open and scroll at once.
#pragma once

#include <QWidget>

class QLabel;
class QTabBar;
class TTextLinesView;
class TStringListModel;

namespace modulart {
class TPEReader;
}

class TStringsPage : public QWidget {
    Q_OBJECT
public:
    explicit TStringsPage(QWidget* parent);

    // Selects " ASCII " and shows the ANSI list.
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // Sub-tab change: 0 the ANSI list, 1 the Unicode list; other values
    // leave the text. Then the status line counts the lines.
    void tsStrChange(int newTab);

    TTextLinesView* Strings;
    QTabBar* tsStr;
    QLabel* sbStrings;
    TStringListModel* Model() const { return FModel; }

private:
    const modulart::TPEReader* FReader = nullptr;
    TStringListModel* FModel;
};
