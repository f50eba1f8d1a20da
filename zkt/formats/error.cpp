#include <zkt/formats/error.hpp>

namespace zkt::formats {

std::string_view to_string(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::file:
        return "file";
    case ErrorKind::syntax:
        return "syntax";
    case ErrorKind::shape:
        return "shape";
    case ErrorKind::validation:
        return "validation";
    }
    return "unknown";
}

std::string describe(const FormatError& error) {
    std::string text;
    if (!error.file.empty()) {
        text += error.file;
        text += ':';
    }
    if (error.line != 0) {
        text += std::to_string(error.line);
        text += ':';
        text += std::to_string(error.column);
        text += ':';
    }
    if (!text.empty()) {
        text += ' ';
    }
    text += to_string(error.kind);
    text += " error";
    if (error.kind != ErrorKind::file) {
        text += " at ";
        text += error.pointer.empty() ? std::string_view("the document") : std::string_view(error.pointer);
    }
    text += ": ";
    text += error.message;
    for (const LocatedDiagnostic& located : error.diagnostics) {
        text += "\n  ";
        text += located.diagnostic.field;
        if (located.pointer) {
            text += " (";
            text += located.pointer->empty() ? std::string_view("the document") : std::string_view(*located.pointer);
            text += ')';
        }
        text += ": ";
        text += located.diagnostic.message;
    }
    return text;
}

}  // namespace zkt::formats
