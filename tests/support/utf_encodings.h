#pragma once

#include <string>

#include "omvilib/formats/utfdecoder.h"

// The UTF-8 text in another Unicode encoding, after that encoding's byte order mark when `withMark`.
std::string encodeUtf(const std::string& utf8, UtfDecoder::Encoding encoding, bool withMark);

// Every encoding the decoder reads, for tables of cases.
constexpr UtfDecoder::Encoding wideEncodings[] = {UtfDecoder::UTF16LE, UtfDecoder::UTF16BE, UtfDecoder::UTF32LE,
                                                  UtfDecoder::UTF32BE};
const char* encodingName(UtfDecoder::Encoding encoding);
