// Free-format (list-directed) reading of the model's input files.
//
// Rules: values are separated by blanks, commas or line ends; every read
// begins on a new line and continues over as many lines as it needs; the rest
// of its last line is ignored (comments may follow the values); text may be
// quoted with apostrophes or quotation marks (a doubled quote inside stands
// for one); a slash ends the read and leaves the fields not yet read
// unchanged; an empty field between two commas leaves its field unchanged;
// r*v stands for r copies of v and r* for r null (unchanged) values; an
// integer field accepts only an integer, a real field any decimal or exponent
// form.
//
// A value that cannot be read as its type, or the end of the file inside a
// read, throws InputError, whose message names the file, the line and the
// field expected.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "textio/stop.h"

namespace talvern {

struct InputError : RunStop {
  enum class Kind { EndOfFile, BadValue };
  InputError(const std::string& message, Kind kind, int line)
      : RunStop(message), kind(kind), line(line) {}
  Kind kind;
  int line;  // 1-based line number where the problem was found
};

class FreeReader {
 public:
  // Reads from `in` (not owned); `file` is the name used in messages.
  FreeReader(std::istream& in, std::string file);

  // Starts a new read on the next line. Returns false when the file holds no
  // further value (only blank lines or nothing remain), leaving nothing read.
  bool begin();

  // Read one field of the current read. `field` names the value in messages.
  // When the read has been ended by a slash, the field is left unchanged.
  void get(int& v, const std::string& field);
  void get(double& v, const std::string& field);
  void get(std::string& v, const std::string& field);

  // Ends the current read: the rest of its last line is skipped.
  void end();

  // Reads the next whole line as it stands (ending any read in progress), for
  // lines that are not free-format records. False at the end of the file.
  bool next_line(std::string& text);

  const std::string& file() const { return file_; }
  int line() const { return line_; }  // line number of the line being read

 private:
  // One item of the current read.
  struct Item {
    bool null = false;   // empty field (left unchanged)
    bool slash = false;  // slash: end of the read
    bool quoted = false;
    std::string text;
    int line = 0;        // line where the item stands
  };
  Item next_item(const std::string& field);
  bool raw_line(std::string& text);
  bool load_line();
  bool skip_to_item(const std::string& field);
  Item scan_value(const std::string& field);
  std::string scan_quoted(char quote, const std::string& field);
  [[noreturn]] void fail_eof(const std::string& field);
  [[noreturn]] void fail_value(const std::string& field, const std::string& expected,
                               const Item& item);

  std::istream& in_;
  std::string file_;
  std::string buf_;         // the current line
  std::string rest_;        // the text read from the file, split at lone carriage returns
  std::size_t rest_pos_ = 0;  // start of the next line in rest_
  bool pending_ = false;    // rest_ holds the next line from rest_pos_
  std::size_t pos_ = 0;     // position in buf_
  int line_ = 0;
  bool have_line_ = false;  // buf_ holds the line of the current read
  bool ended_ = false;      // slash seen in the current read
  int repeat_left_ = 0;     // remaining copies of a repeated value
  Item repeat_item_;
  bool after_value_ = false;  // a value was just taken: a comma next is its separator
};

}  // namespace talvern
