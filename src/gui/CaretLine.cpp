/*
 * Paints a full-width band in FColour behind the caret's line of one editor. It rebuilds the
 * editor's extra selections after each caret move or text change, records that line's block number
 * for CurrentLine, then calls the optional OnStatusChange hook.
 */
#include "gui/CaretLine.h"

#include <QPlainTextEdit>
#include <QTextBlock>

TCaretLine::TCaretLine(QPlainTextEdit* editor, const QColor& colour) : QObject(editor), FEditor(editor), FColour(colour)
{
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &TCaretLine::StatusChange);
    connect(editor, &QPlainTextEdit::textChanged, this, &TCaretLine::StatusChange);
}

void TCaretLine::StatusChange()
{
    if (FEditor->document()->isEmpty()) {
        // Clearing the editor leaves nothing to mark.
        FCurrentLine = -1;
        FEditor->setExtraSelections({});
    } else {
        FCurrentLine = FEditor->textCursor().blockNumber();
        QTextEdit::ExtraSelection line;
        line.format.setBackground(FColour);
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = FEditor->textCursor();
        line.cursor.clearSelection();
        // Replaces the editor's whole extra-selection list, so any other extra selection set on
        // this editor is dropped here.
        FEditor->setExtraSelections({line});
    }
    if (OnStatusChange) OnStatusChange();
}
