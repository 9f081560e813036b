// embed: writes a file's bytes as constant data of a C++ source.
//
//   embed INPUT OUTPUT.cpp SYMBOL NAME
//
// OUTPUT.cpp defines `const zorbel::EmbeddedFile SYMBOL` (zorbel/core/embedded.h) at namespace
// scope, named NAME, holding every byte of INPUT followed by one zero byte. The bytes are written
// as string literals, which compilers read far faster than a list of numbers; the output depends
// only on the input bytes and the arguments, so two builds write the same source.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isIdentifier(const char* s) {
  if (!std::isalpha(static_cast<unsigned char>(*s)) && *s != '_') return false;
  for (; *s; ++s)
    if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_') return false;
  return true;
}

bool readAll(const char* path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// One string literal per line of at most about 100 characters. Every byte outside the plain
// printable range is a three-digit octal escape, so no escape can run into the next character.
void appendLiterals(std::string& out, const std::vector<unsigned char>& bytes) {
  std::string line;
  auto flush = [&] {
    out += "    \"";
    out += line;
    out += "\"\n";
    line.clear();
  };
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      line += char(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", unsigned(c));
      line += escape;
    }
    if (line.size() >= 96) flush();
  }
  if (!line.empty() || bytes.empty()) flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !isIdentifier(argv[3]) || std::strpbrk(argv[4], "\"\\\n") != nullptr) {
    std::fprintf(stderr, "usage: embed INPUT OUTPUT.cpp SYMBOL NAME\n");
    return 2;
  }
  std::vector<unsigned char> bytes;
  if (!readAll(argv[1], bytes)) {
    std::fprintf(stderr, "embed: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string symbol = argv[3];
  std::string out;
  out += "// Written by tools/embed: the bytes of \"" + std::string(argv[4]) + "\". Do not edit.\n";
  out += "#include \"zorbel/core/embedded.h\"\n\n";
  out += "namespace {\n";
  out += "alignas(16) const unsigned char " + symbol + "_bytes[" + std::to_string(bytes.size() + 1) + "] =\n";
  appendLiterals(out, bytes);
  out += "    ;\n}  // namespace\n\n";
  out += "extern const zorbel::EmbeddedFile " + symbol + ";\n";
  out += "const zorbel::EmbeddedFile " + symbol + " = {\"" + std::string(argv[4]) + "\", " + symbol + "_bytes, " +
         std::to_string(bytes.size()) + "u};\n";

  FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::fprintf(stderr, "embed: cannot write %s\n", argv[2]);
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "embed: cannot write %s\n", argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
