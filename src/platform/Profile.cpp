#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/FileIo.h"

namespace taviro {

namespace {

// One lock for every profile file of the process: writers must not lose each
// other's keys, and readers must not see a file rewritten in place half way.
std::mutex g_fileMutex;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A name or value that would change the file's structure when written.
bool BreaksLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

enum class LineKind { kOther, kSection, kKey };

struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // end of its text, before CR LF or LF
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::kOther;
  std::string_view name;  // section or key name, trimmed
  size_t valueBegin = 0;  // key lines: value bytes [valueBegin, end), blanks trimmed
  size_t valueEnd = 0;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    Line line;
    line.begin = pos;
    size_t lf = text.find('\n', pos);
    line.next = lf == std::string_view::npos ? text.size() : lf + 1;
    line.end = lf == std::string_view::npos ? text.size() : lf;
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
    pos = line.next;

    std::string_view body = text.substr(line.begin, line.end - line.begin);
    std::string_view trimmed = Trim(body);
    if (!trimmed.empty() && trimmed.front() == '[') {
      line.kind = LineKind::kSection;
      std::string_view inside = trimmed.substr(1);
      line.name = Trim(inside.substr(0, inside.find(']')));
    } else if (!trimmed.empty() && trimmed.front() != ';') {
      size_t eq = body.find('=');
      if (eq != std::string_view::npos) {
        line.kind = LineKind::kKey;
        line.name = Trim(body.substr(0, eq));
        size_t vb = line.begin + eq + 1;
        size_t ve = line.end;
        while (vb < ve && IsBlank(text[vb])) ++vb;
        while (ve > vb && IsBlank(text[ve - 1])) --ve;
        line.valueBegin = vb;
        line.valueEnd = ve;
        if (line.name.empty()) line.kind = LineKind::kOther;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// Where a section and one of its keys sit in the file. Only the first section
// of a name counts, and in it the first key of a name.
struct Location {
  std::optional<size_t> section;  // index of the "[...]" line
  std::optional<size_t> key;      // index of the key line
  size_t lastKey = 0;             // last key line of the section, else the header
};

Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location at;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      if (at.section) break;
      if (SameName(line.name, section)) at.section = at.lastKey = i;
    } else if (at.section && line.kind == LineKind::kKey) {
      at.lastKey = i;
      if (!at.key && SameName(line.name, key)) at.key = i;
    }
  }
  return at;
}

// Replaces the file by a sibling temporary file so that a crash mid-write
// leaves either the old or the new file, never a torn one. The file keeps its
// permission bits. When the directory refuses new files but the file itself
// is writable (a group-writable settings file in a root-owned directory), the
// file is rewritten in place instead.
bool ReplaceFile(const std::filesystem::path& file, std::string_view text, bool existed) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path target = file;
  std::error_code ec;
  if (existed && std::filesystem::is_symlink(file, ec)) {
    auto resolved = std::filesystem::canonical(file, ec);
    if (!ec) target = resolved;
  }

  struct stat st {};
  bool haveMode = existed && ::stat(target.c_str(), &st) == 0;

  std::filesystem::path temp = target;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (!existed || (errno != EACCES && errno != EPERM && errno != EROFS)) return false;
    int direct = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (direct < 0) return false;
    bool ok = WriteAll(direct, text);
    ok = ::close(direct) == 0 && ok;
    return ok;
  }
  bool ok = WriteAll(fd, text);
  if (ok && haveMode) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// The value as the profile service hands it out: one pair of surrounding
// double quotes removed. nullopt when the key is missing or its value empty.
std::optional<std::string> Lookup(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(g_fileMutex);
    text = ReadWholeFile(file);
  }
  if (!text) return std::nullopt;
  std::vector<Line> lines = SplitLines(*text);
  Location at = Find(lines, Trim(section), Trim(key));
  if (!at.key) return std::nullopt;
  const Line& line = lines[*at.key];
  std::string_view value(text->data() + line.valueBegin, line.valueEnd - line.valueBegin);
  if (value.empty()) return std::nullopt;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

int32_t LeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - number : number);
}

Profile::Profile(std::filesystem::path file) : file_(std::move(file)) {}

int32_t Profile::GetInt(std::string_view section, std::string_view key,
                        int32_t defaultValue) const {
  std::optional<std::string> value = Lookup(file_, section, key);
  return value ? LeadingDecimal(*value) : defaultValue;
}

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view defaultValue, size_t bufferSize) const {
  std::optional<std::string> value = Lookup(file_, section, key);
  std::string result = value ? std::move(*value) : std::string(defaultValue);
  size_t limit = bufferSize == 0 ? 0 : bufferSize - 1;
  if (result.size() > limit) result.resize(limit);
  return result;
}

bool Profile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // A line break in a name or value would plant extra keys or sections.
  if (key.empty() || BreaksLine(section) || BreaksLine(key) || BreaksLine(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) {
    return false;
  }

  std::lock_guard lock(g_fileMutex);
  bool missing = false;
  std::optional<std::string> read = ReadWholeFile(file_, &missing);
  if (!read && !missing) return false;  // exists but unreadable: never clobber it
  std::string text = read ? std::move(*read) : std::string();

  size_t lf = text.find('\n');
  std::string_view eol = lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";

  std::vector<Line> lines = SplitLines(text);
  Location at = Find(lines, section, key);
  std::string keyLine = std::string(key) + "=" + std::string(value);

  if (at.key) {
    const Line& line = lines[*at.key];
    // Keep "key =" and the blanks after it; only the old value goes.
    size_t from = line.valueBegin;
    text.replace(from, line.end - from, value);
  } else if (at.section) {
    const Line& after = lines[at.lastKey];
    std::string insert;
    bool endsLine = after.next > 0 && text[after.next - 1] == '\n';
    if (!endsLine) insert += eol;  // the file's last line had no line end
    insert += keyLine;
    insert += eol;
    text.insert(after.next, insert);
  } else {
    if (!text.empty() && text.back() != '\n') text += eol;
    if (!text.empty()) text += eol;
    text += "[";
    text += section;
    text += "]";
    text += eol;
    text += keyLine;
    text += eol;
  }
  return ReplaceFile(file_, text, !missing);
}

bool Profile::WriteInt(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

}  // namespace taviro
