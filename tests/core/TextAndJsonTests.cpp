/*
 * Checks the core text helpers with tables of inputs and expected results: ASCII-only case folding
 * and trimming, strict and shape-only UTF-8 decoding, three percent-encoding sets, 32-bit decimal
 * parsing, printf-like formatting, JSON written as pure ASCII, Base64, and the depth-limited JSON
 * reader. Each row is checked in a loop that streams its input on failure, so a failing row names
 * itself.
 */
#include <gtest/gtest.h>

#include "core/AsciiJson.h"
#include "core/JsonRead.h"
#include "core/PercentEncoding.h"
#include "core/Base64.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/Utf8.h"

using namespace kelvo;

TEST(TextRules, FoldOnlyAsciiLettersAndTrimControlBytes) {
  // Only a-z and A-Z fold, and strings of different lengths never match.
  EXPECT_TRUE(SameText("Yedek_DB.BAK", "yedek_db.bak"));
  // "Ş" and "ş" are different UTF-8 bytes: only a-z fold.
  EXPECT_FALSE(SameText("\xC5\x9E", "\xC5\x9F"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_TRUE(StartsText("RestoreInfo.json", "restoreinfo"));
  EXPECT_TRUE(EndsText("a_restoreinfo.JSON", "restoreinfo.json"));
  // The result is a byte offset: the match starts at index 2.
  EXPECT_EQ(FindText("xxAbC", "abc"), 2u);
  EXPECT_EQ(AsciiLower("I\xC4\xB0Z"), "i\xC4\xB0z");
  // Control bytes below 0x20, such as \x01 and \x1F, are trimmed like spaces; the space inside the
  // text stays.
  EXPECT_EQ(Trim("\t\r\n \x01 a b \x1F "), "a b");
  // A UTF-8 non-breaking space is not ASCII white space and stays.
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(Trim(""), "");
}

TEST(TextRules, CompareTextFoldsToUpperCase) {
  struct TCase {
    const char* A;
    const char* B;
    int Sign;
  };
  // "_" lies between "Z" and "a": folding to upper case puts it after every letter.
  const TCase Cases[] = {{"abc", "ABC", 0}, {"a_b", "aZb", 1}, {"ab", "abc", -1}, {"", "", 0},
                         {"b", "A", 1},     {"\xC5\x9E", "\xC5\x9F", -1}, {"Z", "\xC3", -1}};
  // Only the sign of the result is defined, so it is reduced to -1, 0 or 1, and each row is also
  // checked reversed to prove the order is antisymmetric. For example, "a_b" against "aZb": folded
  // to upper case, '_' (0x5F) is greater than 'Z' (0x5A), giving 1; folded to lower case it would
  // be less than 'z' (0x7A). The last row shows that bytes above 0x7F compare as unsigned values,
  // above 'Z'.
  for (const TCase& Case : Cases) {
    const int Result = CompareText(Case.A, Case.B);
    EXPECT_EQ((Result > 0) - (Result < 0), Case.Sign) << Case.A << " / " << Case.B;
    const int Reverse = CompareText(Case.B, Case.A);
    EXPECT_EQ((Reverse > 0) - (Reverse < 0), -Case.Sign) << Case.B << " / " << Case.A;
  }
  EXPECT_EQ(TrimView(" \x01x y\t"), "x y");
}

TEST(Utf8, StrictAndFormRules) {
  struct TCase {
    const char* Bytes;
    size_t Strict;  // length read at the first byte under each rule, 0 for none
    size_t Form;
    char32_t Code;  // when Strict is not 0
  };
  // Strict also rejects overlong forms, surrogates and values above U+10FFFF. Form checks only the
  // byte shape, so those three rows have a Form length but a Strict of 0. Neither rule accepts a
  // bad lead byte, a cut-short sequence, a missing continuation byte or a lone continuation byte.
  const TCase Cases[] = {
      {"A", 1, 1, U'A'},
      {"\xC5\x9F", 2, 2, U'\u015F'},
      {"\xE2\x80\xA8", 3, 3, U'\u2028'},
      {"\xF0\x9F\x98\x80", 4, 4, U'\U0001F600'},
      {"\xE0\x80\xAF", 0, 3, 0},      // overlong
      {"\xED\xA0\x80", 0, 3, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 4, 0},  // above U+10FFFF
      {"\xC0\xAF", 0, 0, 0},           // never a lead byte
      {"\xC5", 0, 0, 0},                // cut short
      {"\xE2\x28\xA1", 0, 0, 0},      // continuation missing
      {"\x80", 0, 0, 0},
  };
  for (const TCase& Case : Cases) {
    char32_t Code = 0;
    EXPECT_EQ(DecodeUtf8(Case.Bytes, 0, Code), Case.Strict) << Case.Bytes;
    EXPECT_EQ(DecodeUtf8(Case.Bytes, 0, Code, TUtf8Rule::Form), Case.Form) << Case.Bytes;
    EXPECT_EQ(IsUtf8(Case.Bytes, TUtf8Rule::Form), Case.Form != 0) << Case.Bytes;
    // Every strictly valid sequence must survive a round trip: decoding and then AppendUtf8 must
    // give back the same bytes.
    if (Case.Strict != 0) {
      EXPECT_EQ(DecodeUtf8(Case.Bytes, 0, Code), Case.Strict);
      EXPECT_EQ(Code, Case.Code) << Case.Bytes;
      std::string Written;
      AppendUtf8(Written, Case.Code);
      EXPECT_EQ(Written, Case.Bytes);
    }
  }
}

TEST(PercentEncoding, EachSetKeepsItsOwnBytes) {
  struct TCase {
    const char* Text;
    const char* Unreserved;
    const char* Form;
    const char* UnsafeInUrl;
  };
  // Unreserved keeps only letters, digits and - . _ ~. Form also encodes ~ but keeps * and writes
  // a space as +. UnsafeInUrl keeps ' = & and %, but encodes the space and #. Non-ASCII bytes
  // become one %XX each in every set.
  const TCase Cases[] = {
      {"aZ09-._", "aZ09-._", "aZ09-._", "aZ09-._"},
      {"~*", "~%2A", "%7E*", "~*"},
      {"a b", "a%20b", "a+b", "a%20b"},
      {"'x' in=&%", "%27x%27%20in%3D%26%25", "%27x%27+in%3D%26%25", "'x'%20in=&%"},
      {"#\xC5\x9F", "%23%C5%9F", "%23%C5%9F", "%23%C5%9F"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(PercentEncode(Case.Text, TPercentSet::Unreserved), Case.Unreserved);
    EXPECT_EQ(PercentEncode(Case.Text, TPercentSet::Form), Case.Form);
    EXPECT_EQ(PercentEncode(Case.Text, TPercentSet::UnsafeInUrl), Case.UnsafeInUrl);
  }
}

TEST(TextRules, IntegersAreDecimal32Bit) {
  // Leading spaces are allowed, but a trailing space, an empty string, a lone minus or a value
  // outside int32 gives the default; both bounds are accepted exactly.
  EXPECT_EQ(StrToIntDef("3050", 1), 3050);
  EXPECT_EQ(StrToIntDef("  -12", 1), -12);
  EXPECT_EQ(StrToIntDef("abc", 3050), 3050);
  EXPECT_EQ(StrToIntDef("12 ", 7), 7);
  EXPECT_EQ(StrToIntDef("", 7), 7);
  EXPECT_EQ(StrToIntDef("-", 7), 7);
  EXPECT_EQ(StrToIntDef("2147483647", 7), 2147483647);
  EXPECT_EQ(StrToIntDef("-2147483648", 7), INT32_MIN);
  EXPECT_EQ(StrToIntDef("2147483648", 7), 7);
  EXPECT_EQ(StrToIntDef("99999999999999999999", 7), 7);
}

TEST(TextFormat, FillsPlacesInOrder) {
  EXPECT_EQ(Fmt("%d dosya %s", 3, "indirildi"), "3 dosya indirildi");
  EXPECT_EQ(Fmt("%s | %s: %s", "a", "E", "m"), "a | E: m");
  // %% gives a literal percent sign and does not use an argument.
  EXPECT_EQ(Fmt("100%% %s", "tamam"), "100% tamam");
  // Missing values leave the place empty rather than reading past the list.
  EXPECT_EQ(Fmt("%s-%s", "x"), "x-");
}

TEST(AsciiJson, EscapesEverythingOutsidePrintableAscii) {
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json("C:\\Yedek\\Muhasebe 2024\\db.bak")),
            R"("C:\\Yedek\\Muhasebe 2024\\db.bak")");
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json("ba\xC5\x9F")), R"("ba\u015F")");
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json("a/b")), R"("a\/b")");
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json("\xF0\x9F\x98\x80")), R"("\uD83D\uDE00")");
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json(std::string("\b\t\n\f\r\x01\x1F\"", 8))),
            R"("\b\t\n\f\r\u0001\u001F\"")");
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json(std::string("\x00", 1))), R"("\u0000")");
  // Broken UTF-8 never produces non-ASCII output.
  EXPECT_EQ(ToAsciiJson(nlohmann::ordered_json::parse("\"x\"")), R"("x")");
  std::string Out;
  // Invalid bytes become U+FFFD: the lead byte before '(' gives one, and the cut-short tail gives
  // one per byte, so two.
  AppendAsciiJsonString(Out, "\xC3(\xE2\x82");
  EXPECT_EQ(Out, R"("\uFFFD(\uFFFD\uFFFD")");
}

TEST(AsciiJson, CompactWithMemberOrderKept) {
  nlohmann::ordered_json J;
  J["server"] = "SRV\\SQL";
  J["port"] = 1433;
  J["restoreToOriginal"] = false;
  J["list"] = nlohmann::ordered_json::array({1, "\xC4\xB0", nullptr});
  J["empty"] = nlohmann::ordered_json::object();
  // Ordered JSON keeps insertion order, and the output is compact, with no spaces.
  EXPECT_EQ(ToAsciiJson(J),
            R"({"server":"SRV\\SQL","port":1433,"restoreToOriginal":false,"list":[1,"\u0130",null],"empty":{}})");
  // What we write, a JSON parser reads back to the same value.
  EXPECT_EQ(nlohmann::ordered_json::parse(ToAsciiJson(J)), J);
}

TEST(Base64, StrictDecodingAndWrappedEncoding) {
  const std::vector<uint8_t> Data = {0x00, 0xFF, 0x10, 0x20, 0x30};
  std::vector<uint8_t> Back;
  ASSERT_TRUE(Base64Decode(Base64Encode(Data), Back));
  EXPECT_EQ(Back, Data);
  // White space between Base64 characters (CR, LF, space, tab) is skipped on decoding.
  EXPECT_TRUE(Base64Decode("AP8Q\r\n IDA=\t", Back));
  EXPECT_EQ(Back, Data);
  // Each string is rejected: a length that is not a multiple of 4, a character outside the
  // alphabet, padding in the middle, or too much padding.
  for (const char* Bad : {"AP8", "AP8Q!DA=", "A=P8", "AP8Q====", "====", "AP=Q"})
    EXPECT_FALSE(Base64Decode(Bad, Back)) << Bad;
  // A failed decode leaves the output empty rather than half filled.
  EXPECT_TRUE(Back.empty());
  std::vector<uint8_t> Big(100, 0xAB);
  // 100 bytes encode to 136 characters, so the line break falls once, after character 76, and
  // there is none after the last line.
  const std::string Wrapped = Base64EncodeWrapped(Big);
  EXPECT_EQ(Wrapped.find("\r\n"), 76u);
  EXPECT_NE(Wrapped.substr(Wrapped.size() - 2), "\r\n");
  ASSERT_TRUE(Base64Decode(Wrapped, Back));
  EXPECT_EQ(Back, Big);
}

TEST(JsonRead, OneNestingLimitAndNoThrowForBadText) {
  const auto Nested = [](size_t Depth) { return std::string(Depth, '[') + std::string(Depth, ']'); };
  struct TCase {
    std::string Text;
    bool Read;
  };
  // The limit counts objects as well as arrays: MaxJsonDepth nested arrays pass and one more
  // fails, and an object holding MaxJsonDepth - 1 arrays passes. A 200000-deep text, trailing text
  // after the value, invalid UTF-8 and empty input all give a discarded value instead of an
  // exception.
  const TCase Cases[] = {
      {R"({"a":[1,"\u00e7"]})", true},
      {Nested(MaxJsonDepth), true},
      {Nested(MaxJsonDepth + 1), false},
      {"{\"k\":" + Nested(MaxJsonDepth - 1) + "}", true},
      {"{\"k\":" + Nested(MaxJsonDepth) + "}", false},
      {Nested(200000), false},
      {"{\"a\":1} x", false},
      {"\"\xC3\x28\"", false},  // invalid UTF-8
      {"", false},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(!ParseJson(C.Text).is_discarded(), C.Read) << C.Text.substr(0, 40);
    // Both the default ordered type and plain nlohmann::json must follow the same rules.
    EXPECT_EQ(!ParseJson<nlohmann::json>(C.Text).is_discarded(), C.Read) << C.Text.substr(0, 40);
  }
  EXPECT_EQ(ParseJson(R"({"b":2,"a":1})").begin().key(), "b") << "member order kept";
}
