#include "cli/help.h"

#include <string_view>

namespace cli {

namespace {

constexpr std::size_t LineWidth = 80;
constexpr std::size_t TermWidth = 26;  // where the description of an entry starts

// Appends the words of text, wrapped to LineWidth, each line after the first indented by
// `indent` spaces; the first line continues from column `column`.
void appendWrapped(std::string& out, std::string_view text, std::size_t column,
                   std::size_t indent) {
    bool lineHasWord = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        if (lineHasWord && column + 1 + word.size() > LineWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineHasWord = false;
        }
        if (lineHasWord) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineHasWord = true;
    }
    out += '\n';
}

void appendBlockAsText(std::string& out, const Block& block, bool inPart) {
    switch (block.kind) {
        case Block::Kind::Heading:
            out += '\n';
            out += block.text;
            out += ":\n";
            return;
        case Block::Kind::Paragraph: {
            std::size_t indent = inPart ? 2 : 0;
            out.append(indent, ' ');
            appendWrapped(out, block.text, indent, indent);
            return;
        }
        case Block::Kind::Command:
            out += "    ";
            out += block.text;
            out += '\n';
            return;
        case Block::Kind::Entry: {
            out += "  ";
            out += block.term;
            std::size_t column = 2 + block.term.size();
            if (column + 2 > TermWidth) {
                out += '\n';
                column = 0;
            }
            out.append(TermWidth - column, ' ');
            appendWrapped(out, block.text, TermWidth, TermWidth);
            return;
        }
    }
}

// roff: a backslash is \e, a minus \-, and a line must not begin with a control character.
std::string roffText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

void appendBlockAsRoff(std::string& out, const Block& block) {
    switch (block.kind) {
        case Block::Kind::Heading:
            out += ".SH \"" + roffText(block.text) + "\"\n";
            return;
        case Block::Kind::Paragraph:
            out += ".PP\n" + roffText(block.text) + "\n";
            return;
        case Block::Kind::Command:
            out += ".RS\n.nf\n" + roffText(block.text) + "\n.fi\n.RE\n";
            return;
        case Block::Kind::Entry:
            out += ".TP\n.B \"" + roffText(block.term) + "\"\n" + roffText(block.text) + "\n";
            return;
    }
}

}  // namespace

std::string helpText(Topic topic) {
    std::string out;
    if (topic == Topic::Brief || topic == Topic::Manual) {
        const char* lead = "Usage: ";
        for (const char* line : synopsis()) {
            out += lead;
            out += line;
            out += '\n';
            lead = "       ";
        }
        out += '\n';
    }
    bool inPart = false;
    Block::Kind previous = Block::Kind::Heading;
    for (const Block& block : referenceBlocks(topic)) {
        inPart = inPart || block.kind == Block::Kind::Heading;
        // Paragraphs stand apart from what comes before them, and entries from a paragraph
        // before them; a command follows its paragraph directly.
        bool afterHeading = out.empty() || out.ends_with(":\n");
        if ((block.kind == Block::Kind::Paragraph && !afterHeading) ||
            (block.kind == Block::Kind::Entry && previous == Block::Kind::Paragraph)) {
            out += '\n';
        }
        appendBlockAsText(out, block, inPart);
        previous = block.kind;
    }
    // A part's heading begins with a blank line; the first one needs none, nor one that
    // follows a paragraph that ends with one.
    for (std::size_t at = out.find("\n\n\n"); at != std::string::npos; at = out.find("\n\n\n")) {
        out.erase(at, 1);
    }
    if (out.starts_with('\n')) {
        out.erase(0, 1);
    }
    return out;
}

std::string manualPage(const char* version) {
    std::string out =
        ".TH PELMORA 1 \"\" \"pelmora " + roffText(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\npelmora \\- read formatted text into arrays with the pelmora extension\n";
    out += ".SH SYNOPSIS\n.nf\n";
    for (const char* line : synopsis()) {
        out += roffText(line) + "\n";
    }
    out += ".fi\n.SH DESCRIPTION\n";
    for (const Block& block : referenceBlocks(Topic::Manual)) {
        appendBlockAsRoff(out, block);
    }
    return out;
}

}  // namespace cli
