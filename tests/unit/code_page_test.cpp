#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_page.h"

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
    EXPECT_FALSE(decodeCp949("\xff\xff")); // no character uses these
    EXPECT_FALSE(decodeCp949("\xc7\x20")); // a trail byte that is none
    EXPECT_FALSE(decodeCp949(nullptr));
}

TEST(LibraryCodePageTest, EncodesWithQuestionMarksForWhatItCannotHold) {
    EXPECT_EQ(encodeCp949(utf8("한똠")), std::string("\xc7\xd1\x8c\x63"));
    EXPECT_EQ(encodeCp949(utf8("café")), std::string("caf?"));
    EXPECT_EQ(encodeCp949(utf8("x😀y")), std::string("x?y"));
}

} // namespace
