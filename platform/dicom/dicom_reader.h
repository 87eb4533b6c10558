// The DICOM file reader: reads a DICOM Part 10 file with default options,
// gives its top-level data elements by keyword and in file order, and decodes
// the pixel data (every transfer syntax GDCM handles) to a 2-D grey array of
// the stored type.
//
// Decoding runs in a separate process (korvel_decoder, beside the program):
// the DICOM library aborts the whole process on some malformed files, and a
// file must never end the viewer. A file that makes the decoder die is
// reported like any unreadable file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/array/image.h"

namespace dicom {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A data element's value as the reader gives it. Numbers stay numbers (a
// multi-valued Window Center gives its values), texts are UTF-8 decoded by
// the file's Specific Character Set, binary values are bytes.
struct Value {
  enum class Kind { empty, text, number, integer, bytes, sequence };
  Kind kind = Kind::empty;
  std::vector<std::string> texts;   // text: one entry per value (PN, DA, CS, LO, ...)
  std::vector<double> numbers;      // number: DS, FL, FD
  std::vector<int64_t> integers;    // integer: IS, US, SS, UL, SL, AT
  std::shared_ptr<const arr::Buffer> bytes;  // bytes: OB, OW, OF, UN, Pixel Data
  size_t sequence_items = 0;        // sequence: number of items

  size_t count() const;             // number of values
  bool is_multi() const { return count() > 1; }
  // The value shown as text: a single value as it is (numbers in their
  // shortest form), several values joined by "\".
  std::string str() const;
  // The first number of a number or integer value; throws ReadError otherwise.
  double first_number() const;
};

struct Element {
  uint16_t group = 0, element = 0;
  std::string vr;
  std::string keyword;  // empty for elements without a keyword (private tags)
  Value value;
};

// The top-level data elements of a file, in file order.
class DataSet {
 public:
  std::vector<Element> elements;
  const Value* find(const std::string& keyword) const;  // null when absent
  // Text of the element, or fallback when absent.
  std::string get_text(const std::string& keyword, const std::string& fallback) const;
};

struct DicomFile {
  DataSet ds;                  // top-level elements, Pixel Data included
  std::optional<arr::Image> pixels;  // first frame, grey, stored type; none without Pixel Data
  std::string transfer_syntax; // UID
};

// Reads files through a decoder process that it starts on first use and
// restarts after the process dies. One Reader per thread; a Reader is not
// shared between threads.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Throws ReadError when the file cannot be read or decoded, also when the
  // decoder dies on it or answers later than the timeout (then it is killed).
  DicomFile read(const std::string& path);

  // How long one read may take before the decoder counts as hung (30 s
  // unless set).
  void set_timeout(std::chrono::milliseconds timeout);
  // How many decoder processes died or were killed on a file so far.
  size_t decoder_deaths() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the decoder executable is looked for: $KORVEL_DECODER when set, else
// korvel_decoder in the folder of the running program.
std::string decoder_path();

}  // namespace dicom
