#include "app/quoted_printable.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(EncodeQuotedPrintable, EncodesFooterText)
{
    const std::string seventyThree(73, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string encoded;
    } cases[] = {
        {"plain text passes", "Regards, Bob\n", "Regards, Bob\n"},
        {"equals sign", "a=b", "a=3Db"},
        {"bytes above 0x7E and controls", "Jos\xE9\x01~\x7F", "Jos=E9=01~=7F"},
        {"blank and tab before a line end", "a \nb\t\n", "a=20\nb=09\n"},
        {"blank before CR LF, CR dropped", "a \r\nb", "a=20\nb"},
        {"run of blanks keeps only the last before text", "a   b", "a=20=20 b"},
        {"final blank is kept", "a ", "a "},
        {"soft break after the 73rd character", seventyThree + "bc\n",
         seventyThree + "=\nbc\n"},
        {"72 characters need no break", std::string(72, 'x') + "\n", std::string(72, 'x') + "\n"},
        {"an escape crossing the limit breaks after it", std::string(71, 'x') + "==",
         std::string(71, 'x') + "=3D=\n=3D"},
        {"blank past column 70 is encoded", std::string(71, 'x') + " y",
         std::string(71, 'x') + "=20=\ny"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded);
    }
}

TEST(EncodeQuotedPrintable, NoLineExceedsSeventySixCharacters)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += static_cast<char>(i % 7 == 0 ? ' ' : (i % 11 == 0 ? '\xC3' : 'a' + i % 26));
    const std::string encoded = EncodeQuotedPrintable(text);
    size_t start = 0;
    while (start < encoded.size()) {
        size_t end = encoded.find('\n', start);
        if (end == std::string::npos)
            end = encoded.size();
        EXPECT_LE(end - start, 76u);
        start = end + 1;
    }
}

} // namespace
