#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CodePage.h"
#include "cells/code_page.h"

using sheetlink::decodeCp949;
using sheetlink::encodeCp949;

namespace {

rtl::OUString utf8(const char *text) {
    return rtl::OUString(text, sal_Int32(std::strlen(text)), RTL_TEXTENCODING_UTF8);
}

TEST(LibraryCodePageTest, DecodesCodePage949Exactly) {
    EXPECT_EQ(*decodeCp949("\xc7\xd1"), utf8("한")); // 한
    EXPECT_EQ(*decodeCp949("\x8c\x63"), utf8("똠")); // 똠, the extended area
    EXPECT_EQ(*decodeCp949("A\\~"), utf8("A\\~"));
    EXPECT_EQ(*decodeCp949(""), rtl::OUString());
}

TEST(LibraryCodePageTest, RefusesInvalidBytes) {
    EXPECT_FALSE(decodeCp949("\xc7"));     // a lone lead byte
    EXPECT_FALSE(decodeCp949("a\xc7"));    // at the end
    EXPECT_FALSE(decodeCp949("\xfe\xff")); // no character uses these
    EXPECT_FALSE(decodeCp949("\xc7\x20")); // a trail byte that is none
    EXPECT_FALSE(decodeCp949(nullptr));
}

TEST(LibraryCodePageTest, EncodesWithQuestionMarksForWhatItCannotHold) {
    EXPECT_EQ(encodeCp949(utf8("한똠")), std::string("\xc7\xd1\x8c\x63"));
    EXPECT_EQ(encodeCp949(utf8("café")), std::string("caf?"));
    EXPECT_EQ(encodeCp949(utf8("x😀y")), std::string("x?y"));
    // Invisible, but never left out without a word.
    EXPECT_EQ(encodeCp949(utf8("a\xef\xbb\xbf"
                               "b")),
              std::string("a?b")); // U+FEFF
    EXPECT_EQ(encodeCp949(rtl::OUString(u'\0')), std::string("?"));
}

std::string hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", code);
    return text;
}

rtl::OUString character(uint32_t code) {
    return rtl::OUString(sal_Unicode(code));
}

QString typedCharacter(uint32_t code) {
    return QString(QChar(char16_t(code)));
}

// The characters the library's decoder gives for some one- or two-byte text:
// every character code page 949 has.
std::vector<bool> charactersTheLibraryTakes() {
    std::vector<bool> taken(0x10000, false);
    for (unsigned first = 1; first <= 0xff; ++first)
        for (unsigned second = 0; second <= 0xff; ++second) {
            const char bytes[] = {char(first), char(second), '\0'};
            const auto text = decodeCp949(bytes);
            if (text && text->getLength() == 1)
                taken[(*text)[0]] = true;
        }
    return taken;
}

// The bench lets a character through exactly when the library's decoder can
// give it, and the bytes it makes are that very character to the library:
// a cell gets exactly the text typed. A character refused is named in the
// error box. Over every character U+0000-U+FFFF.
TEST(BenchAndLibraryCodePageTest, BenchLetsThroughWhatTheLibraryTakesAsTyped) {
    const auto taken = charactersTheLibraryTakes();
    std::vector<std::string> disagreements;
    for (uint32_t code = 0; code <= 0xffff; ++code) {
        const QString typed = typedCharacter(code);
        const auto bytes = ToCodePage949(typed);
        if (bytes.has_value() != taken[code])
            disagreements.push_back(hex(code) +
                                    (bytes ? " let through, not taken" : " refused, though taken"));
        else if (bytes && decodeCp949(bytes->c_str()) != character(code))
            disagreements.push_back(hex(code) + " becomes another text");
        else if (FirstOutsideCodePage949(typed).isEmpty() == !bytes)
            disagreements.push_back(hex(code) + " refused without a word");
    }
    EXPECT_TRUE(disagreements.empty())
        << disagreements.size() << ", the first: " << disagreements.front();
}

// What the library answers, the bench shows as the cell holds it; what it
// cannot answer is a '?'. Over every character U+0000-U+FFFF.
TEST(BenchAndLibraryCodePageTest, BenchShowsTheLibrarysAnswerAsTheCellHoldsIt) {
    std::vector<std::string> disagreements;
    for (uint32_t code = 0; code <= 0xffff; ++code) {
        const QString typed = typedCharacter(code);
        const std::string answer = encodeCp949(character(code));
        const QString shown = FromCodePage949(answer);
        if (ToCodePage949(typed) ? shown != typed : answer != "?")
            disagreements.push_back(hex(code));
    }
    EXPECT_TRUE(disagreements.empty())
        << disagreements.size() << ", the first: " << disagreements.front();
}

// Texts as operators type them reach the cell unchanged.
TEST(BenchAndLibraryCodePageTest, TypedTextsReachTheLibraryUnchanged) {
    for (const char *typed : {"한글 2024년 3월 (합계: 1,234.5원)", "첫 줄\n둘째 줄\t끝!",
                              "똠방각하 ~ \\ ♥ ※ ① ㈜", ""}) {
        const QString text = QString::fromUtf8(typed);
        const auto bytes = ToCodePage949(text);
        ASSERT_TRUE(bytes) << typed;
        EXPECT_EQ(decodeCp949(bytes->c_str()), utf8(typed)) << typed;
        EXPECT_EQ(FromCodePage949(encodeCp949(utf8(typed))), text) << typed;
    }
}

} // namespace
