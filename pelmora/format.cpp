// The format: parsing a format text into its FieldSpec list.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// The whitespace of a format is always space, TAB and backspace, whatever the options say.
bool isFormatWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\b';
}

bool isFormatDigit(char c) {
    return c >= '0' && c <= '9';
}

// A conversion starts at a % that is not the first half of '%%'.
bool startsConversion(const char* p) {
    return p[0] == '%' && p[1] != '%';
}

// One element with its creation values, in one zero-filled block of `extra` bytes more.
FieldSpec* newElement(std::size_t extra) {
    void* memory = kvCalloc(1, sizeof(FieldSpec) + extra);
    return new (memory) FieldSpec{};
}

// Reads a digit run into value; a run too long for an int stays at INT_MAX.
const char* readCount(const char* p, int& value) {
    value = 0;
    for (; isFormatDigit(*p); ++p) {
        const int digit = *p - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return p;
}

// Fills a set conversion from just behind its '['; returns the position behind the closing ']'
// or null when the format ends first.
const char* parseSet(const char* p, FieldSpec* element) {
    element->type = CharSet;
    if (*p == SetExclusion) {
        element->type = ExcludedCharSet;
        ++p;
    }
    if (*p == '\0') {
        return nullptr;
    }
    element->text = p;
    // A ']' right at the start is a member, not the end of the set.
    const char* end = std::strchr(p + 1, SetCloser);
    if (end == nullptr || end - p > INT_MAX) {
        return nullptr;
    }
    element->textLength = static_cast<int>(end - p);
    return end + 1;
}

// The literal run at p: its length in the format, and the characters it matches ('%%' as one).
struct LiteralRun {
    std::size_t formatLength = 0;
    std::size_t textLength = 0;
};

LiteralRun measureLiteral(const char* p) {
    LiteralRun run;
    while (p[run.formatLength] != '\0' && !isFormatWhitespace(p[run.formatLength]) &&
           !startsConversion(p + run.formatLength)) {
        run.formatLength += p[run.formatLength] == '%' ? 2 : 1;
        ++run.textLength;
    }
    return run;
}

// A literal whose run holds '%%' carries its reduced text behind it, in its own block; any
// other literal points into the format.
FieldSpec* newLiteral(const char* p, const LiteralRun& run) {
    const bool reduced = run.formatLength != run.textLength;
    FieldSpec* element = newElement(reduced ? run.textLength + 1 : 0);
    element->type = LiteralText;
    element->skip = true;
    element->textLength = static_cast<int>(run.textLength);
    if (!reduced) {
        element->text = p;
        return element;
    }
    char* text = reinterpret_cast<char*>(element + 1);
    for (std::size_t from = 0, to = 0; to < run.textLength; ++to) {
        text[to] = p[from];
        from += p[from] == '%' ? 2 : 1;
    }
    element->text = text;
    return element;
}

// Fills element from the conversion at the '%' at format; returns the position behind the
// conversion, or the position of the fault with the element left a BadField.
const char* conversionEnd(const char* format, FieldSpec* element) {
    const char* p = format + 1;
    for (;;) {
        if (*p == '-') {
            ++p;
        } else if (*p == '*') {
            element->skip = true;
            ++p;
        } else if (isFormatDigit(*p)) {
            p = readCount(p, element->width);
        } else if (*p == '.') {
            p = readCount(p + 1, element->precision);
        } else {
            break;
        }
    }
    const FieldKind* kind = kindOfLetter(*p);
    if (kind == nullptr) {
        element->type = BadField;
        return p;
    }
    if (*p == SetOpener) {
        const char* end = parseSet(p + 1, element);
        if (end == nullptr) {
            element->type = BadField;
            return p;
        }
        return end;
    }
    element->type = kind->type;
    if (element->width == -1) {
        element->width = kind->defaultWidth;
    }
    return p + 1;
}

}  // namespace

int parseConversion(const char* format, FieldSpec* element) {
    const std::ptrdiff_t span = conversionEnd(format, element) - format;
    return span > INT_MAX ? INT_MAX : static_cast<int>(span);
}

FieldSpec* parseFormat(const char* format) {
    if (format == nullptr) {
        return nullptr;
    }
    FieldSpec* list = nullptr;
    FieldSpec** link = &list;
    const char* p = format;
    while (*p != '\0') {
        if (isFormatWhitespace(*p)) {
            ++p;
            continue;
        }
        FieldSpec* element = nullptr;
        if (startsConversion(p)) {
            element = newElement(0);
            *link = element;
            p = conversionEnd(p, element);
            if (element->type == BadField) {
                freeFormat(list);
                return nullptr;
            }
        } else {
            const LiteralRun run = measureLiteral(p);
            // A run longer than an element can describe cannot be matched: badly formed.
            if (run.textLength > INT_MAX) {
                freeFormat(list);
                return nullptr;
            }
            element = newLiteral(p, run);
            *link = element;
            p += run.formatLength;
        }
        link = &element->next;
    }
    return list;
}

void freeFormat(FieldSpec* list) {
    while (list != nullptr) {
        FieldSpec* next = list->next;
        kvFree(list);
        list = next;
    }
}

const char* fieldTypeName(int type) {
    return kindOf(type).reportWord;
}

}  // namespace pelmora
