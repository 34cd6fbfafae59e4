// Colouring of Object Pascal text (form text, type-library declarations):
// comments, numbers, strings and, where the style asks for it, reserved
// words. Comments in braces or in (* *) run across lines: each line's block
// state says whether it ends inside one, so the next line starts there.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class TPascalHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // The state a line ends in.
    enum TBlockState { bsCode = 0, bsBraceComment = 1, bsParenComment = 2 };

    struct TStyle {
        QTextCharFormat Comment, Number, String, Keyword;
    };
    // Form text: comments green, numbers blue, strings red.
    static TStyle FormStyle();
    // Declarations: the same colours and bold reserved words.
    static TStyle DeclarationStyle();

    explicit TPascalHighlighter(QTextDocument* document, const TStyle& style = FormStyle());
    void SetStyle(const TStyle& style);
    const TStyle& Style() const { return FStyle; }

    static bool IsReservedWord(QStringView word);

protected:
    void highlightBlock(const QString& text) override;

private:
    TStyle FStyle;
};
