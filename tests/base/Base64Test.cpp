// Base64: RFC 4648's vectors both ways in both alphabets, and the texts strict decoding refuses.
#include "VornaCore/base/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vorna {
namespace {

struct Base64Vector {
    std::string bytes;
    std::string standard;
    std::string url;
};

TEST(Base64, RfcVectorsBothWaysInBothAlphabets) {
    const Base64Vector vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two characters the alphabets differ in, and every byte value's high bit.
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
    };
    for (const auto& vector : vectors) {
        EXPECT_EQ(Base64::encode(vector.bytes), vector.standard);
        EXPECT_EQ(Base64::decode(vector.standard), vector.bytes) << vector.standard;
        EXPECT_EQ(Base64::encodeUrl(vector.bytes), vector.url);
        EXPECT_EQ(Base64::decodeUrl(vector.url), vector.bytes) << vector.url;
    }
    std::string everyByte;
    for (int value = 0; value < 256; ++value) everyByte += static_cast<char>(value);
    EXPECT_EQ(Base64::decode(Base64::encode(everyByte)), everyByte);
    EXPECT_EQ(Base64::decodeUrl(Base64::encodeUrl(everyByte)), everyByte);
}

TEST(Base64, StrictDecodingRefuses) {
    for (const char* text : {
             "Zm9v!mFy",   // a foreign character
             "Zm9v YmFy",  // white space is foreign too
             "Zm9vYmF",    // a length that is not a multiple of 4
             "Zg=",        // padding short of the multiple
             "Zg==Zm8=",   // padding in the middle
             "Z===",       // three padding characters
             "====",       // padding alone
             "-_-_",       // the URL-safe characters
             "Zh==",       // bits set that the padding drops
         }) {
        EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
    }
    for (const char* text : {
             "+/+/",    // the standard characters
             "Zg==",    // padding
             "Zm9vY",   // one character over
             "Zh",      // bits set that no byte takes
         }) {
        EXPECT_EQ(Base64::decodeUrl(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vorna
