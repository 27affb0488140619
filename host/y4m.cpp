/*
 * Parses, checks and writes YUV4MPEG2 streams over stdio. A reader takes the stream header first,
 * which fixes the byte count of a frame; after that each frame is a FRAME line followed by that
 * many raw bytes. The writer mirrors this and refuses frames until a header has been accepted.
 * Both rely on checkFrameSize and frameBytes, so they agree on which sizes are allowed and how
 * large a frame is. Failures come back as a return value plus a message, with stream text made
 * printable first.
 */
#include "host/y4m.h"

#include <cerrno>
#include <cstring>

#include "host/numbers.h"

namespace cadeno_host {
namespace {

const char kMagic[] = "YUV4MPEG2";
const char kFrameTag[] = "FRAME";

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// "N:D" with two non-negative int32.
bool parseRatio(const std::string& text, int32_t* num, int32_t* den) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  // num may already be written when the second half fails, so the results count only if this
  // returns true.
  return parseNonNegativeInt32(text.substr(0, colon), num) &&
         parseNonNegativeInt32(text.substr(colon + 1), den);
}

// The 8-bit 4:2:0 colour spaces; they differ only in chroma siting, which the filter does not use.
bool isColourSpace420(const std::string& c) {
  return c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2";
}

std::string printable(const std::string& text) {
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up out of the negative range, so they print
  // as two hex digits. The cut at 40 bytes keeps a binary file given by mistake from flooding the
  // message.
  for (unsigned char c : text.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > 40) out += "...";
  return out;
}

}  // namespace

// Size of one Y, U, V frame. A 6x4 frame takes 24 luma bytes and two chroma planes of 3x2, so 24 +
// 12 = 36. The sides are widened before multiplying so that the product cannot overflow int32; a
// side of zero or less gives 0.
uint64_t frameBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  return w * h + 2 * ((w / 2) * (h / 2));
}

bool checkFrameSize(int32_t width, int32_t height, std::string* error) {
  if (width < 2 || height < 2 || width > kMaxFrameSide || height > kMaxFrameSide) {
    return fail(error, "frame size " + std::to_string(width) + "x" + std::to_string(height) +
                           " is outside 2x2 to " + std::to_string(kMaxFrameSide) + "x" +
                           std::to_string(kMaxFrameSide));
  }
  // The lowest bit of the OR is set when either side is odd.
  if ((width | height) & 1) {
    // y4m rounds odd chroma sizes up, host frames round them down: neither can carry the other's
    // chroma without dropping or inventing a row or column.
    return fail(error, "frame size " + std::to_string(width) + "x" + std::to_string(height) +
                           " is odd: host frames need an even width and height");
  }
  return true;
}

// Expects the line without its line end. Parameters may come in any order, and a repeated W, H, F,
// I, A or C replaces the earlier one. The caller's header is written only when every check has
// passed.
bool parseY4mHeader(const std::string& line, Y4mHeader* header, std::string* error) {
  const size_t magicLen = sizeof kMagic - 1;
  // On a line shorter than the magic word compare simply reports a difference. The second test
  // demands a space or the end after it, so "YUV4MPEG25" is refused.
  if (line.compare(0, magicLen, kMagic) != 0 ||
      (line.size() > magicLen && line[magicLen] != ' ')) {
    return fail(error, "not a YUV4MPEG2 stream (header starts \"" + printable(line) + "\")");
  }
  Y4mHeader h;
  bool haveWidth = false;
  bool haveHeight = false;
  size_t pos = magicLen;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string token = line.substr(pos, end - pos);
    pos = end;
    // pos stood on a character other than a space, so the token has at least one character and
    // both substr(1) and token[0] are valid.
    const std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
        if (!parseNonNegativeInt32(value, &h.width)) {
          return fail(error, "bad width \"" + printable(token) + "\" in the y4m header");
        }
        haveWidth = true;
        break;
      case 'H':
        if (!parseNonNegativeInt32(value, &h.height)) {
          return fail(error, "bad height \"" + printable(token) + "\" in the y4m header");
        }
        haveHeight = true;
        break;
      case 'F':
        // Both parts must be zero or neither: "0:0" passes and formatY4mHeader then leaves the
        // rate out, while "30:0" and "0:1" are refused.
        if (!parseRatio(value, &h.rateNum, &h.rateDen) || (h.rateNum == 0) != (h.rateDen == 0)) {
          return fail(error, "bad frame rate \"" + printable(token) + "\" in the y4m header");
        }
        break;
      case 'I':
        if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr) {
          return fail(error, "bad interlacing \"" + printable(token) + "\" in the y4m header");
        }
        h.interlace = value;
        break;
      case 'A': {
        int32_t n = 0;
        int32_t d = 0;
        // The two numbers are parsed only as a check; the text is kept as it came, so it is
        // written back unchanged.
        if (!parseRatio(value, &n, &d)) {
          return fail(error, "bad pixel aspect \"" + printable(token) + "\" in the y4m header");
        }
        h.aspect = value;
        break;
      }
      case 'C':
        if (value.empty()) return fail(error, "empty colour space \"C\" in the y4m header");
        h.colourSpace = value;
        break;
      case 'X':
        // Extensions keep their leading X, unlike the other parameters, so formatY4mHeader puts
        // only a space before them.
        h.extensions.push_back(token);
        break;
      default:
        return fail(error, "unknown parameter \"" + printable(token) + "\" in the y4m header");
    }
  }
  if (!haveWidth || !haveHeight) {
    return fail(error, "the y4m header lacks the width (W) or height (H)");
  }
  // A header without a C parameter is accepted, and the field stays empty.
  if (!h.colourSpace.empty() && !isColourSpace420(h.colourSpace)) {
    return fail(error, "colour space C" + printable(h.colourSpace) +
                           " is not supported: the host takes 8-bit 4:2:0 (C420jpeg, C420paldv, "
                           "C420mpeg2, C420) only");
  }
  if (!checkFrameSize(h.width, h.height, error)) {
    if (error && ((h.width | h.height) & 1)) {
      *error += " (ffmpeg crops a video to even sizes with -vf 'crop=trunc(iw/2)*2:trunc(ih/2)*2')";
    }
    return false;
  }
  *header = h;
  return true;
}

// Parameters that are unset are left out instead of being given defaults, so a parsed header gains
// nothing when written back. The order is fixed and may differ from the input's.
std::string formatY4mHeader(const Y4mHeader& h) {
  std::string line = kMagic;
  line += " W" + std::to_string(h.width) + " H" + std::to_string(h.height);
  if (h.rateNum > 0 && h.rateDen > 0) {
    line += " F" + std::to_string(h.rateNum) + ":" + std::to_string(h.rateDen);
  }
  if (!h.interlace.empty()) line += " I" + h.interlace;
  if (!h.aspect.empty()) line += " A" + h.aspect;
  if (!h.colourSpace.empty()) line += " C" + h.colourSpace;
  for (const std::string& x : h.extensions) line += " " + x;
  line += '\n';
  return line;
}

Y4mHeader makeY4mHeader(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen) {
  Y4mHeader h;
  h.width = width;
  h.height = height;
  h.rateNum = rateNum;
  h.rateDen = rateDen;
  h.interlace = "p";
  h.aspect = "1:1";
  h.colourSpace = "420jpeg";
  return h;
}

// Returns 1 for a line (without its '\n'), 0 when the input ends before any byte, and -1 with a
// message otherwise. Input that ends in the middle of a line is an error, which lets callers tell
// a clean end from a cut stream.
int Y4mReader::readLine(std::string* line, const char* what, std::string* error) {
  line->clear();
  for (;;) {
    const int c = std::getc(in_);
    if (c == EOF) {
      if (std::ferror(in_)) {
        fail(error, std::string("read error in the ") + what + ": " + std::strerror(errno));
        return -1;
      }
      if (line->empty()) return 0;
      fail(error, std::string("truncated ") + what + " (input ends before its line end)");
      return -1;
    }
    if (c == '\n') return 1;
    // Tested after the line end, so a line of exactly the maximum length is still accepted. The
    // limit stops input without line ends from filling memory.
    if (line->size() >= kY4mMaxHeaderBytes) {
      fail(error, std::string(what) + " is longer than " + std::to_string(kY4mMaxHeaderBytes) +
                      " bytes");
      return -1;
    }
    line->push_back(static_cast<char>(c));
  }
}

// Must succeed before any frame is read, since it sets the frameSize_ that readFrameData uses.
bool Y4mReader::readHeader(std::string* error) {
  std::string line;
  const int got = readLine(&line, "y4m stream header", error);
  if (got == 0) return fail(error, "empty input: no y4m stream header");
  if (got < 0) return false;
  if (!parseY4mHeader(line, &header_, error)) return false;
  frameSize_ = frameBytes(header_.width, header_.height);
  return true;
}

Y4mRead Y4mReader::readFrame(uint8_t* data, std::string* error) {
  const Y4mRead r = readFrameHeader(error);
  return r == Y4mRead::kFrame ? readFrameData(data, error) : r;
}

// The end of the input counts as kEnd only here, between frames. After kFrame the pixels are next
// in the stream, so readFrameData has to follow before another header is read.
Y4mRead Y4mReader::readFrameHeader(std::string* error) {
  const std::string which = "frame " + std::to_string(framesRead_);
  std::string line;
  const std::string what = which + " header";
  const int got = readLine(&line, what.c_str(), error);
  if (got == 0) return Y4mRead::kEnd;
  if (got < 0) return Y4mRead::kError;
  const size_t tagLen = sizeof kFrameTag - 1;
  // Parameters after "FRAME " are accepted and ignored.
  if (line.compare(0, tagLen, kFrameTag) != 0 || (line.size() > tagLen && line[tagLen] != ' ')) {
    fail(error, which + ": expected a FRAME header, found \"" + printable(line) + "\"");
    return Y4mRead::kError;
  }
  return Y4mRead::kFrame;
}

// data must have room for frameSize_ bytes. On an error it may be partly overwritten.
Y4mRead Y4mReader::readFrameData(uint8_t* data, std::string* error) {
  const std::string which = "frame " + std::to_string(framesRead_);
  const size_t size = static_cast<size_t>(frameSize_);
  const size_t n = std::fread(data, 1, size, in_);
  if (n != size) {
    if (std::ferror(in_)) {
      fail(error, which + ": read error: " + std::strerror(errno));
    } else {
      fail(error, "truncated " + which + ": " + std::to_string(n) + " of " + std::to_string(size) +
                      " bytes");
    }
    return Y4mRead::kError;
  }
  // Advanced only after a whole frame, so the numbers in messages start at 0 and name the frame
  // being read.
  ++framesRead_;
  return Y4mRead::kFrame;
}

bool Y4mWriter::put(const void* data, size_t size, std::string* error) {
  if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
    return fail(error, std::string("write error: ") + std::strerror(errno));
  }
  return true;
}

bool Y4mWriter::writeHeader(const Y4mHeader& header, std::string* error) {
  // A refused size leaves headerWritten_ unset and writes nothing, so writeFrame goes on failing.
  if (!checkFrameSize(header.width, header.height, error)) return false;
  frameSize_ = frameBytes(header.width, header.height);
  const std::string line = formatY4mHeader(header);
  headerWritten_ = true;
  return put(line.data(), line.size(), error);
}

// Reads frameSize_ bytes from data, the size set by writeHeader. The pixels are not attempted when
// the FRAME line fails.
bool Y4mWriter::writeFrame(const uint8_t* data, std::string* error) {
  if (!headerWritten_) return fail(error, "y4m frame written before the stream header");
  static const char kLine[] = "FRAME\n";
  return put(kLine, sizeof kLine - 1, error) &&
         put(data, static_cast<size_t>(frameSize_), error);
}

// fwrite may only fill the stdio buffer, so a full disk can first show up here; call it after the
// last frame. The stream is flushed, not closed.
bool Y4mWriter::finish(std::string* error) {
  if (std::fflush(out_) != 0) return fail(error, std::string("write error: ") + std::strerror(errno));
  return true;
}

}  // namespace cadeno_host
