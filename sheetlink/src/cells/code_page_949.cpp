#include "cells/code_page_949.h"

#include <algorithm>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

namespace cp949 {
namespace {

// ICU's name for the Windows table; "cp949" would pick another one.
constexpr char kTable[] = "windows-949";

struct CloseConverter {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// A converter of its own for each conversion: none is shared between threads.
Converter openTable() {
    UErrorCode error = U_ZERO_ERROR;
    Converter converter(ucnv_open(kTable, &error));
    return U_SUCCESS(error) ? std::move(converter) : nullptr;
}

// ICU's own callbacks leave out, without a word, default-ignorable
// characters that the table lacks. These never leave anything out.
void stopAtAnyCharacter(const void *, UConverterFromUnicodeArgs *, const UChar *, int32_t, UChar32,
                        UConverterCallbackReason, UErrorCode *) {
    // The error ICU set stays, and ends the conversion.
}

void questionMarkForAnyCharacter(const void *, UConverterFromUnicodeArgs *args, const UChar *,
                                 int32_t, UChar32, UConverterCallbackReason reason,
                                 UErrorCode *error) {
    if (reason > UCNV_IRREGULAR) // reset, close or clone: nothing to replace
        return;
    *error = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, error);
}

void replacementForAnySequence(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                               UConverterCallbackReason reason, UErrorCode *error) {
    if (reason > UCNV_IRREGULAR)
        return;
    static const UChar kReplacement = 0xfffd;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

std::optional<std::u16string> toUnicode(std::string_view bytes, bool replacing) {
    const Converter table = openTable();
    if (!table)
        return std::nullopt;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setToUCallBack(table.get(),
                        replacing ? replacementForAnySequence : UCNV_TO_U_CALLBACK_STOP, nullptr,
                        nullptr, nullptr, &error);
    // No byte ever makes more than one UTF-16 unit.
    std::u16string text(bytes.size() + 1, u'\0');
    const int32_t length = ucnv_toUChars(table.get(), text.data(), int32_t(text.size()),
                                         bytes.data(), int32_t(bytes.size()), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    text.resize(size_t(length));
    return text;
}

std::optional<std::string> fromUnicode(std::u16string_view text, bool replacing) {
    const Converter table = openTable();
    if (!table)
        return std::nullopt;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setFromUCallBack(table.get(), replacing ? questionMarkForAnyCharacter : stopAtAnyCharacter,
                          nullptr, nullptr, nullptr, &error);
    std::string bytes(
        size_t(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(table.get()))) + 1,
        '\0');
    const int32_t length = ucnv_fromUChars(table.get(), bytes.data(), int32_t(bytes.size()),
                                           text.data(), int32_t(text.size()), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    bytes.resize(size_t(length));
    return bytes;
}

} // namespace

std::optional<std::u16string> decode(std::string_view bytes) {
    return toUnicode(bytes, false);
}

std::u16string decodeReplacing(std::string_view bytes) {
    return toUnicode(bytes, true).value_or(std::u16string());
}

// A zero byte comes from U+0000 alone: no other character has one.
std::optional<std::string> encode(std::u16string_view text) {
    auto bytes = fromUnicode(text, false);
    if (bytes && bytes->find('\0') != std::string::npos)
        return std::nullopt;
    return bytes;
}

std::string encodeReplacing(std::u16string_view text) {
    std::string bytes = fromUnicode(text, true).value_or(std::string());
    std::replace(bytes.begin(), bytes.end(), '\0', '?');
    return bytes;
}

} // namespace cp949
