// The enciphered "ProductHelp" values: the steps one by one against known
// answers, then whole values through both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings/ProductHelpCipher.h"
#include "support/SettingsSandbox.h"

using namespace settings;

namespace {

const std::string kStandardBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string FromUpperHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

TEST(ProductHelpCipher, DefaultSettingsHaveTheDocumentedShape) {
    TProductHelpCipherSettings cipher = DefaultProductHelpCipherSettings();
    EXPECT_EQ(cipher.KeyFrame.size(), 10u);
    EXPECT_EQ(cipher.KeyMiddle.size(), 67u);
    EXPECT_EQ(cipher.FoldedWord.size(), 4u);
    EXPECT_EQ(cipher.FoldedWordReplacement.size(), 2u);
    EXPECT_GT(cipher.KeyRotation, 0);
    ASSERT_EQ(cipher.Alphabet.size(), 64u);
    for (std::size_t i = 0; i < cipher.Alphabet.size(); ++i)
        EXPECT_EQ(cipher.Alphabet.find(cipher.Alphabet[i]), i) << "repeated digit " << cipher.Alphabet[i];
    EXPECT_NE(cipher.Alphabet, kStandardBase64) << "the digit order is our own";
}

// With the standard Base64 alphabet, 6-bit packing is Base64 without padding.
TEST(ProductHelpCipher, SixBitPackingMatchesBase64WithoutPadding) {
    struct Case {
        std::string bytes, digits;
    };
    const std::vector<Case> cases = {
        {"", ""}, {"M", "TQ"}, {"Ma", "TWE"}, {"Man", "TWFu"}, {std::string("\x00\x10\x83", 3), "ABCD"},
        {"\xFF\xFE", "//4"}, {"abXab", "YWJYYWI"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackSixBitDigits(c.bytes, kStandardBase64), c.digits) << c.digits;
        EXPECT_EQ(UnpackSixBitDigits(c.digits, kStandardBase64), c.bytes) << c.digits;
    }
    // Characters outside the alphabet are skipped when unpacking.
    EXPECT_EQ(UnpackSixBitDigits("T W=F\x01u", kStandardBase64), "Man");
}

TEST(ProductHelpCipher, Base64BreaksLinesAfterSeventySixCharacters) {
    EXPECT_EQ(EncodeBase64Lines("Man"), "TWFu");
    EXPECT_EQ(EncodeBase64Lines("Ma"), "TWE=");
    EXPECT_EQ(EncodeBase64Lines("M"), "TQ==");
    // 57 bytes fill exactly one line; one more byte starts a second.
    std::string full = EncodeBase64Lines(std::string(57, 'x'));
    EXPECT_EQ(full.size(), 76u);
    EXPECT_EQ(full.find('\r'), std::string::npos);
    std::string longer = EncodeBase64Lines(std::string(58, 'x'));
    ASSERT_GT(longer.size(), 78u);
    EXPECT_EQ(longer.substr(76, 2), "\r\n");
    EXPECT_EQ(longer.find('\r', 78), std::string::npos);
    EXPECT_EQ(DecodeBase64Lenient(longer), std::string(58, 'x'));
    EXPECT_EQ(DecodeBase64Lenient("TW\r\nF u*"), "Man");
}

TEST(ProductHelpCipher, KeyFollowsTheKeyTextSteps) {
    TProductHelpCipherSettings cipher;
    cipher.KeyFrame = "ab";
    cipher.KeyMiddle = "";
    cipher.FoldedWord = "DESK";
    cipher.FoldedWordReplacement = "Dk";
    cipher.KeyRotation = 2;
    cipher.Alphabet = kStandardBase64;
    // "ab" + "my-desk" + "" + "ab" -> "abmy-Dkab" -> "abmyDkab" -> "YWJteURrYWI"
    // -> rotated "JteURrYWIYW" -> 11 bytes of its UTF-16LE form.
    const std::string expected("J\0t\0e\0U\0R\0r", 11);
    std::array<std::uint8_t, 32> key = ProductHelpKey("my-desk", cipher);
    for (std::size_t i = 0; i < key.size(); ++i)
        EXPECT_EQ(key[i], i < expected.size() ? static_cast<std::uint8_t>(expected[i]) : 0) << "byte " << i;

    // A long key text gives all 32 bytes: 16 digits, each followed by a zero byte.
    std::array<std::uint8_t, 32> full = ProductHelpKey("vistrel-desk", DefaultProductHelpCipherSettings());
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (i % 2) EXPECT_EQ(full[i], 0) << "byte " << i;
        else EXPECT_NE(full[i], 0) << "byte " << i;
    }
    EXPECT_NE(full, ProductHelpKey("other-product", DefaultProductHelpCipherSettings()));
}

TEST(ProductHelpCipher, ValuesRoundTrip) {
    const TProductHelpCipherSettings cipher = DefaultProductHelpCipherSettings();
    const std::vector<std::string> values = {
        "a",
        std::string(12, 'q'),               // 16 digits: exactly one block
        std::string(24, 'r'),               // 32 digits: two blocks, no block added
        "Vistrel Desk",
        "https://www.vistrel.example/vistrel-desk-help.aspx?topic=recording&lang=en",  // > 57 bytes
        std::string(300, 'z'),
        "Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5",  // UTF-8, up to 4-byte
    };
    for (const std::string& value : values) {
        std::string stored = EncipherProductHelp(value, "vistrel-desk", cipher);
        ASSERT_FALSE(stored.empty()) << value;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        std::string base64 = FromUpperHex(stored);
        EXPECT_EQ(base64.size() >= 78 && base64.find("\r\n") == 76, base64.size() > 76) << value;
        EXPECT_EQ(DecipherProductHelp(stored, "vistrel-desk", cipher), value);
        EXPECT_NE(DecipherProductHelp(stored, "another-id", cipher), value) << "the key depends on the product id";
    }
    // Blanks around a value are not kept; an empty value is stored empty.
    EXPECT_EQ(DecipherProductHelp(EncipherProductHelp(" \tpadded \r\n", "id", cipher), "id", cipher), "padded");
    EXPECT_EQ(EncipherProductHelp("", "id", cipher), "");
    EXPECT_EQ(EncipherProductHelp("   ", "id", cipher), "");
    EXPECT_EQ(DecipherProductHelp("", "id", cipher), "");
    // Stored text may carry blanks around it, as an INI line may.
    EXPECT_EQ(DecipherProductHelp("  " + EncipherProductHelp("x", "id", cipher) + " ", "id", cipher), "x");
}

TEST(ProductHelpCipher, AnythingElseReadsAsEmpty) {
    const TProductHelpCipherSettings cipher = DefaultProductHelpCipherSettings();
    std::string good = EncipherProductHelp("Vistrel Desk", "vistrel-desk", cipher);
    const std::vector<std::string> stored = {
        "Vistrel Desk",                      // a plain value
        "https://www.vistrel.example",       // another plain value
        "4142",                              // hex of "AB": not a whole cipher block
        good.substr(0, good.size() - 1),     // odd number of hex digits
        good.substr(0, good.size() - 8),     // cipher bytes cut short
        "ZZ" + good.substr(2),               // not hexadecimal
    };
    for (const std::string& s : stored) EXPECT_EQ(DecipherProductHelp(s, "vistrel-desk", cipher), "") << s;
}

TEST(ProductHelpCipher, SettingsFileOverridesSingleValues) {
    settingstest::TSettingsSandbox sandbox;
    const std::string file = sandbox.Root() + "/cipher.ini";
    settingstest::WriteTextFile(file,
                                "[ProductHelpCipher]\n"
                                "keyrotation=3\n"
                                "alphabet=" + kStandardBase64 + "\n");
    ::setenv(kProductHelpCipherFileVariable, file.c_str(), 1);
    TProductHelpCipherSettings loaded = LoadProductHelpCipherSettings();
    TProductHelpCipherSettings defaults = DefaultProductHelpCipherSettings();
    EXPECT_EQ(loaded.KeyRotation, 3);
    EXPECT_EQ(loaded.Alphabet, kStandardBase64);
    EXPECT_EQ(loaded.KeyFrame, defaults.KeyFrame);
    EXPECT_EQ(loaded.KeyMiddle, defaults.KeyMiddle);
    std::string stored = EncipherProductHelp("Vistrel Desk", "vistrel-desk", loaded);
    EXPECT_EQ(DecipherProductHelp(stored, "vistrel-desk", loaded), "Vistrel Desk");
    EXPECT_NE(DecipherProductHelp(stored, "vistrel-desk", defaults), "Vistrel Desk");

    // Values that would break the cipher are ignored.
    settingstest::WriteTextFile(file,
                                "[ProductHelpCipher]\n"
                                "keyrotation=-2\n"
                                "alphabet=ABC\n");
    loaded = LoadProductHelpCipherSettings();
    EXPECT_EQ(loaded.KeyRotation, defaults.KeyRotation);
    EXPECT_EQ(loaded.Alphabet, defaults.Alphabet);
}
