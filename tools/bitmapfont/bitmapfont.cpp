// bitmapfont: compiles a bitmap font drawn as text art into its glyph table.
//
//   bitmapfont INPUT.txt OUTPUT.bin
//
// INPUT: "size C R" (C columns of 1 to 8, R rows of 1 to 32), then per glyph a line
// "char 0xNN [anything]" followed by exactly R lines of exactly C characters, '#' inked and '.'
// blank. Blank lines and lines starting with ';' are ignored. OUTPUT: 256 glyphs in code order,
// R bytes each (one byte per row, top row first); column c of a row is bit (C - 1 - c), so the
// leftmost column is the highest bit used. Codes without a glyph are all zero. Any malformed
// line, a code listed twice or a glyph cut short is an error naming the line; nothing is
// written then.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reader {
  FILE* file;
  const char* path;
  int lineNumber = 0;
  std::string line;

  // The next line that is neither blank nor a comment; false at the end of the file.
  bool next() {
    int c;
    for (;;) {
      line.clear();
      bool any = false;
      while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') line += char(c);
      }
      if (!any) return false;
      ++lineNumber;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty() && line[0] != ';') return true;
    }
  }

  bool fail(const char* what) const {
    std::fprintf(stderr, "%s:%d: %s\n", path, lineNumber, what);
    return false;
  }
};

bool compile(Reader& in, std::vector<unsigned char>& table) {
  int columns = 0, rows = 0;
  if (!in.next()) return in.fail("empty font");
  char extra = 0;
  if (std::sscanf(in.line.c_str(), "size %d %d %c", &columns, &rows, &extra) != 2 || columns < 1 || columns > 8 ||
      rows < 1 || rows > 32)
    return in.fail("expected \"size C R\" with 1 <= C <= 8 and 1 <= R <= 32");
  table.assign(size_t(256) * size_t(rows), 0);
  bool seen[256] = {};
  while (in.next()) {
    if (in.line.compare(0, 5, "char ") != 0) return in.fail("expected \"char 0xNN\"");
    const char* code = in.line.c_str() + 5;
    char* end = nullptr;
    const long value = std::strtol(code, &end, 16);
    if (std::strncmp(code, "0x", 2) != 0 || end == code + 2 || (*end != '\0' && *end != ' ') || value < 0 ||
        value > 255)
      return in.fail("expected a character code 0x00 to 0xFF");
    if (seen[value]) return in.fail("this character code has a glyph already");
    seen[value] = true;
    for (int r = 0; r < rows; ++r) {
      if (!in.next()) return in.fail("the glyph has fewer rows than the font");
      if (int(in.line.size()) != columns) return in.fail("a glyph row must have as many characters as the font has columns");
      unsigned bits = 0;
      for (int c = 0; c < columns; ++c) {
        const char ch = in.line[size_t(c)];
        if (ch != '#' && ch != '.') return in.fail("glyph rows hold only '#' and '.'");
        if (ch == '#') bits |= 1u << (columns - 1 - c);
      }
      table[size_t(value) * size_t(rows) + size_t(r)] = (unsigned char)bits;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bitmapfont INPUT.txt OUTPUT.bin\n");
    return 2;
  }
  Reader in{std::fopen(argv[1], "rb"), argv[1]};
  if (!in.file) {
    std::fprintf(stderr, "bitmapfont: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> table;
  const bool ok = compile(in, table);
  std::fclose(in.file);
  if (!ok) return 1;
  FILE* out = std::fopen(argv[2], "wb");
  bool written = out != nullptr && std::fwrite(table.data(), 1, table.size(), out) == table.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "bitmapfont: cannot write %s\n", argv[2]);
    if (out != nullptr) std::remove(argv[2]);
    return 1;
  }
  return 0;
}
