#pragma once
// The enciphered form of the "ProductHelp" values of the settings file.
//
// Key: frame text + product id + middle text + frame text, trimmed, every
// occurrence of the folded word replaced (ignoring case) by its replacement,
// every "-" removed, packed into 6-bit digits, rotated left; the AES-256 key is
// the leading bytes of that text in UTF-16LE (at most 32, as many as the text has
// characters), zero-filled to 32.
// Value: trimmed; 8-bit codes packed into 6-bit digits of the alphabet; AES-256
// in ECB mode over the zero-filled digit text; Base64 with CR LF after every 76
// characters; every character as two upper-case hexadecimal digits.
//
// All functions are thread-safe.
#include <array>
#include <cstdint>
#include <string>

namespace settings {

// The fixed texts that the key and the digits are made of. Writer and reader
// must use the same values, or every stored value reads back as empty.
struct TProductHelpCipherSettings {
    std::string KeyFrame;               // 10 characters, before and after the product id
    std::string KeyMiddle;              // 67 characters, after the product id
    std::string FoldedWord;             // four letters, replaced in the key text ignoring case
    std::string FoldedWordReplacement;  // two characters that replace it
    int KeyRotation = 0;                // places the packed key text turns to the left
    std::string Alphabet;               // 64 distinct printable single-byte characters
};

// The values the program ships with.
TProductHelpCipherSettings DefaultProductHelpCipherSettings();

// Names the environment variable that may point at an INI file whose section
// "ProductHelpCipher" overrides single values ("keyframe", "keymiddle",
// "foldedword", "foldedwordreplacement", "keyrotation", "alphabet").
inline constexpr const char* kProductHelpCipherFileVariable = "VISTREL_PRODUCTHELP_CIPHER_FILE";

// The defaults with the overrides of that file applied; an override that would
// make the cipher unusable (an alphabet that is not 64 distinct printable
// characters, a negative or non-numeric rotation) is ignored.
TProductHelpCipherSettings LoadProductHelpCipherSettings();

std::string EncipherProductHelp(const std::string& value, const std::string& productId,
                                const TProductHelpCipherSettings& cipher);
// "" for any text that is not a value enciphered with the same product id and settings.
std::string DecipherProductHelp(const std::string& stored, const std::string& productId,
                                const TProductHelpCipherSettings& cipher);

// The steps, for the tests that pin them down.
std::array<std::uint8_t, 32> ProductHelpKey(const std::string& productId, const TProductHelpCipherSettings& cipher);
std::string PackSixBitDigits(const std::string& bytes, const std::string& alphabet);
// Characters outside the alphabet are skipped; a final partial byte is dropped.
std::string UnpackSixBitDigits(const std::string& digits, const std::string& alphabet);
std::string EncodeBase64Lines(const std::string& bytes);  // CR LF after every 76 characters
std::string DecodeBase64Lenient(const std::string& text);  // skips non-Base64 characters

}  // namespace settings
