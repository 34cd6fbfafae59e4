// The caret line of a text editor painted on a background colour (yellow),
// as long as the editor holds text: an empty or emptied editor paints none
// and has no current line.
#pragma once

#include <QColor>
#include <QObject>

#include <functional>

class QPlainTextEdit;

class TCaretLine : public QObject {
    Q_OBJECT
public:
    explicit TCaretLine(QPlainTextEdit* editor, const QColor& colour = QColor(Qt::yellow));
    // The line that holds the caret; -1 while the editor is empty.
    int CurrentLine() const { return FCurrentLine; }
    // Raised after every change of the caret or the text.
    std::function<void()> OnStatusChange;

private:
    void StatusChange();
    QPlainTextEdit* FEditor;
    QColor FColour;
    int FCurrentLine = -1;
};
