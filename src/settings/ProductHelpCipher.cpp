/*
 * Turns a setting's text into an enciphered hexadecimal text and back. Going out, the trimmed text
 * is packed into 6-bit digits, zero-filled to whole AES blocks, encrypted, written as Base64 and
 * then as hex; coming back, the same steps run in reverse and end in a UTF-8 check. Both
 * directions derive the AES key from the product id and the settings struct, so the two must agree
 * on each field. Failures inside the helpers travel as an empty optional and leave the public
 * functions as an empty string.
 */
#include "settings/ProductHelpCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Text.h"
#include "settings/IniFile.h"

namespace settings {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kBase64LineLength = 76;
constexpr std::size_t kAesBlock = 16;

// Six bits select one of 64 digits, so PackSixBitDigits indexes the alphabet from 0 to 63 without
// a bounds check and relies on this size test.
bool IsUsableAlphabet(const std::string& alphabet) {
    if (alphabet.size() != 64) return false;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(alphabet[i]);
        // Digits must survive the trim of the deciphered text and stay one byte.
        if (c <= ' ' || c >= 0x7F) return false;
        // UnpackSixBitDigits looks a digit up with find, which gives the first position; a
        // repeated character would make its later position decode to the wrong value.
        if (alphabet.find(alphabet[i], i + 1) != std::string::npos) return false;
    }
    return true;
}

// Scans left to right and does not look at inserted text again, so a replacement that contains the
// word cannot loop. With "desk" and "Dk", "aDESKb" becomes "aDkb".
std::string ReplaceIgnoringCase(const std::string& text, const std::string& word, const std::string& replacement) {
    // An empty word would match at each position without moving i forward, and the loop would not
    // end.
    if (word.empty()) return text;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + word.size() <= text.size() && base::SameText(text.substr(i, word.size()), word)) {
            out += replacement;
            i += word.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Decodes each sequence to its code point, because the bit patterns alone would let overlong
// forms, surrogates and values past 0x10FFFF through. Empty text is valid.
bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text before its continuation bytes are
        // read: a two-byte lead at the last index i gives i + 1 == size.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs 1, 2 or 3 continuation bytes. C0 80 decodes to 0, which
        // is below 0x80, and is refused as overlong.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-ECB without padding over whole blocks; nothing on any failure.
std::optional<std::string> RunAes(const std::string& input, const std::array<std::uint8_t, 32>& key, bool encrypt) {
    if (input.size() % kAesBlock != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // With padding left on, encryption would append another block and decryption would check the
    // last block for padding bytes that were not written.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EVP_CipherUpdate may need up to one block more room than its input; the resize below cuts
    // the text to the bytes really written.
    std::string output(input.size() + kAesBlock, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1) return std::nullopt;
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

std::string ToUpperHex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes either letter case, although ToUpperHex writes capitals only. An odd length or one foreign
// character rejects the whole text; empty text gives an empty result, not a failure.
std::optional<std::string> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = HexValue(hex[i]);
        int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>((high << 4) | low);
    }
    return out;
}

}  // namespace

TProductHelpCipherSettings DefaultProductHelpCipherSettings() {
    TProductHelpCipherSettings cipher;
    cipher.KeyFrame = "Vs7Q-rK2mx";
    cipher.KeyMiddle = "frame-ring-capture-records-the-screen-with-sound-and-pause-resume-7";
    cipher.FoldedWord = "desk";
    cipher.FoldedWordReplacement = "Dk";
    cipher.KeyRotation = 7;
    cipher.Alphabet = "YdmU-qAvn8KrTDZNsLXb92Mzu1p7WB0y_4cJkeal6GxPCS3FQjEOwI5iVohgRfHt";
    return cipher;
}

TProductHelpCipherSettings LoadProductHelpCipherSettings() {
    TProductHelpCipherSettings cipher = DefaultProductHelpCipherSettings();
    const char* file = std::getenv(kProductHelpCipherFileVariable);
    // An unset and an empty variable both mean that the defaults stand.
    if (!file || !*file) return cipher;
    TIniFile ini(file);
    constexpr const char* kSection = "ProductHelpCipher";
    cipher.KeyFrame = ini.ReadString(kSection, "keyframe", cipher.KeyFrame);
    cipher.KeyMiddle = ini.ReadString(kSection, "keymiddle", cipher.KeyMiddle);
    cipher.FoldedWord = ini.ReadString(kSection, "foldedword", cipher.FoldedWord);
    cipher.FoldedWordReplacement = ini.ReadString(kSection, "foldedwordreplacement", cipher.FoldedWordReplacement);
    // Read as text with an empty default, so that a missing or malformed number can be told apart
    // and leaves the default rotation in place.
    std::string rotation = ini.ReadString(kSection, "keyrotation", "");
    // At most eight digits keep std::stoi within int (99999999 at most), so it cannot throw;
    // allowing digits only also rules out a minus sign.
    if (!rotation.empty() && rotation.size() < 9 &&
        std::all_of(rotation.begin(), rotation.end(), [](char c) { return c >= '0' && c <= '9'; }))
        cipher.KeyRotation = std::stoi(rotation);
    std::string alphabet = ini.ReadString(kSection, "alphabet", cipher.Alphabet);
    if (IsUsableAlphabet(alphabet)) cipher.Alphabet = alphabet;
    return cipher;
}

// Takes the bits from the highest down. The byte 0x41 (01000001) gives 010000, digit 16, then the
// remaining 01 is filled to 010000, digit 16 again. The alphabet must hold at least 64 characters.
std::string PackSixBitDigits(const std::string& bytes, const std::string& alphabet) {
    std::string digits;
    digits.reserve((bytes.size() * 8 + 5) / 6);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            digits += alphabet[(buffer >> bits) & 0x3F];
        }
        // Keeps only the 0, 2 or 4 bits not yet written, so the next shift by 8 stays far inside
        // 32 bits.
        buffer &= (1u << bits) - 1;
    }
    // The last digit is filled with zero bits on the right; UnpackSixBitDigits drops that fill
    // again.
    if (bits > 0) digits += alphabet[(buffer << (6 - bits)) & 0x3F];
    return digits;
}

// Reverses PackSixBitDigits: digits 16 and 16 make 12 bits, of which the first eight give 0x41 and
// the other four are dropped. Three bytes correspond to exactly four digits.
std::string UnpackSixBitDigits(const std::string& digits, const std::string& alphabet) {
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : digits) {
        std::size_t value = alphabet.find(c);
        // A skipped character adds no bits, so the digits around it join up as if it were absent.
        if (value == std::string::npos || value >= 64) continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Fewer than eight bits wait before each digit, so one digit completes at most one byte
        // and no loop is needed.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
        buffer &= (1u << bits) - 1;
    }
    return bytes;
}

std::string EncodeBase64Lines(const std::string& bytes) {
    std::string out;
    std::size_t lineLength = 0;
    auto put = [&](char c) {
        // The break is written only when another character follows, so a text of exactly 76
        // characters does not end in CR LF.
        if (lineLength == kBase64LineLength) {
            out += "\r\n";
            lineLength = 0;
        }
        out += c;
        ++lineLength;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        std::size_t have = std::min<std::size_t>(3, bytes.size() - i);
        if (have > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (have > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        put(kBase64Alphabet[(group >> 18) & 0x3F]);
        put(kBase64Alphabet[(group >> 12) & 0x3F]);
        put(have > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=');
        put(have > 2 ? kBase64Alphabet[group & 0x3F] : '=');
    }
    return out;
}

std::string DecodeBase64Lenient(const std::string& text) {
    // Line breaks, padding and stray characters are outside the alphabet and skipped.
    return UnpackSixBitDigits(text, std::string(kBase64Alphabet));
}

// The order of steps is part of the key: the word is folded before the hyphens go, so "de-sk" is
// not folded and ends up as "desk". Changing any step makes stored values unreadable.
std::array<std::uint8_t, 32> ProductHelpKey(const std::string& productId, const TProductHelpCipherSettings& cipher) {
    std::string keyText = TrimBlanks(cipher.KeyFrame + productId + cipher.KeyMiddle + cipher.KeyFrame);
    keyText = ReplaceIgnoringCase(keyText, cipher.FoldedWord, cipher.FoldedWordReplacement);
    keyText.erase(std::remove(keyText.begin(), keyText.end(), '-'), keyText.end());
    std::string packed = PackSixBitDigits(keyText, cipher.Alphabet);
    if (!packed.empty() && cipher.KeyRotation > 0) {
        // The remainder lets a rotation longer than the packed text wrap round and keeps the
        // rotate iterator in range.
        std::size_t shift = static_cast<std::size_t>(cipher.KeyRotation) % packed.size();
        std::rotate(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(shift), packed.end());
    }
    // UTF-16LE of single-byte digits: each character, then a zero byte.
    std::array<std::uint8_t, 32> key{};
    // Every second key byte is zero, so at most 16 digits reach the key, and the rotation decides
    // which: with 7 and at least 23 digits, those at index 7 to 22.
    std::size_t keyBytes = std::min<std::size_t>(packed.size(), key.size());
    for (std::size_t i = 0; i < keyBytes; ++i)
        key[i] = (i % 2 == 0) ? static_cast<std::uint8_t>(packed[i / 2]) : 0;
    return key;
}

// A three-byte value gives four digits, one block of 16 bytes, 24 Base64 characters and 48 hex
// characters. An empty result stands for a blank value as well as for a failure.
std::string EncipherProductHelp(const std::string& value, const std::string& productId,
                                const TProductHelpCipherSettings& cipher) {
    std::string plain = TrimBlanks(value);
    if (plain.empty() || !IsUsableAlphabet(cipher.Alphabet)) return {};
    std::string digits = PackSixBitDigits(plain, cipher.Alphabet);
    // Rounds up to whole blocks, since RunAes refuses partial ones: 20 digits become 32. A usable
    // alphabet cannot contain the zero byte, so UnpackSixBitDigits skips the fill.
    digits.resize((digits.size() + kAesBlock - 1) / kAesBlock * kAesBlock, '\0');
    std::optional<std::string> sealed = RunAes(digits, ProductHelpKey(productId, cipher), true);
    if (!sealed) return {};
    return ToUpperHex(EncodeBase64Lines(*sealed));
}

std::string DecipherProductHelp(const std::string& stored, const std::string& productId,
                                const TProductHelpCipherSettings& cipher) {
    if (!IsUsableAlphabet(cipher.Alphabet)) return {};
    std::optional<std::string> base64 = FromHex(TrimBlanks(stored));
    if (!base64) return {};
    std::string sealed = DecodeBase64Lenient(*base64);
    // RunAes would accept empty input as zero blocks, so emptiness is tested here along with the
    // block length.
    if (sealed.empty() || sealed.size() % kAesBlock != 0) return {};
    std::optional<std::string> digits = RunAes(sealed, ProductHelpKey(productId, cipher), false);
    if (!digits) return {};
    std::string plain = UnpackSixBitDigits(TrimBlanks(*digits), cipher.Alphabet);
    // Text deciphered with the wrong key is noise; never hand that on as a
    // setting that is not even valid UTF-8.
    return IsValidUtf8(plain) ? plain : std::string();
}

}  // namespace settings
