// iconpaths: compiles the editor's icon designs (gfx/icons/*.path) into constant tables.
//
//   iconpaths OUTPUT.cpp NAME=INPUT.path [NAME=INPUT.path ...]
//
// INPUT: "frame W H" (the design frame, y downwards), then the outlines: "M x y" starts one,
// "L x y" and "C x1 y1 x2 y2 x y" (a cubic Bezier curve) continue it, and "Z" ends it; the last
// point before "Z" must be the outline's starting point, so every outline is closed explicitly.
// Every point, control points included, must lie inside the frame (0 <= x <= W, 0 <= y <= H).
// Blank lines and text after ';' are ignored. OUTPUT: a C++ source that defines, for each input,
// `const vokrin::IconPath vokrin::NAME` (vokrin/editor/icons.h) with the frame, the verbs and the
// points. Any malformed line is an error naming the file and line; nothing is
// written then.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Icon {
  std::string name;
  double frameWidth = 0, frameHeight = 0;
  std::vector<char> verbs;       // 'M', 'L', 'C'
  std::vector<double> points;  // two per point
};

bool fail(const char* path, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: %s\n", path, line, what);
  return false;
}

// Parses the numbers of a line after its keyword; false unless there are exactly `count`.
bool numbers(const char* text, int count, std::vector<double>& values) {
  values.clear();
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  for (char* word = std::strtok(buffer, " \t"); word != nullptr; word = std::strtok(nullptr, " \t")) {
    char* end = nullptr;
    const double v = std::strtod(word, &end);
    if (end == word || *end != 0 || !std::isfinite(v)) return false;
    values.push_back(v);
  }
  return int(values.size()) == count;
}

bool readIcon(const char* path, Icon& icon) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return fail(path, 0, "cannot open");
  char line[512];
  int lineNumber = 0;
  bool haveFrame = false, open = false;
  double startX = 0, startY = 0, lastX = 0, lastY = 0;
  bool ok = true;
  std::vector<double> values;
  while (ok && std::fgets(line, sizeof line, file) != nullptr) {
    ++lineNumber;
    if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {
      ok = fail(path, lineNumber, "line too long");
      break;
    }
    if (char* comment = std::strchr(line, ';')) *comment = 0;
    char* text = line;
    while (*text == ' ' || *text == '\t') ++text;
    for (size_t n = std::strlen(text); n > 0 && std::strchr(" \t\r\n", text[n - 1]); --n) text[n - 1] = 0;
    if (*text == 0) continue;
    const char* rest = text + 1;
    if (std::strncmp(text, "frame", 5) == 0 && (text[5] == ' ' || text[5] == '\t')) {
      if (haveFrame || !numbers(text + 5, 2, values) || values[0] <= 0 || values[1] <= 0) {
        ok = fail(path, lineNumber, "expected one \"frame W H\" with W, H > 0");
        break;
      }
      icon.frameWidth = values[0];
      icon.frameHeight = values[1];
      haveFrame = true;
      continue;
    }
    if (text[1] != 0 && text[1] != ' ' && text[1] != '\t') {
      ok = fail(path, lineNumber, "unknown command");
      break;
    }
    const char verb = text[0];
    if (!haveFrame) {
      ok = fail(path, lineNumber, "the frame comes first");
      break;
    }
    if (verb == 'Z') {
      if (!open || *rest != 0) {
        ok = fail(path, lineNumber, "Z ends an open outline and takes nothing");
      } else if (std::fabs(lastX - startX) > 1e-3 || std::fabs(lastY - startY) > 1e-3) {
        ok = fail(path, lineNumber, "the outline does not end at its starting point");
      } else if (icon.verbs.back() == 'M') {
        ok = fail(path, lineNumber, "empty outline");
      }
      open = false;
      continue;
    }
    const int count = verb == 'C' ? 6 : (verb == 'M' || verb == 'L') ? 2 : 0;
    if (count == 0 || !numbers(rest, count, values)) {
      ok = fail(path, lineNumber, "expected \"M x y\", \"L x y\", \"C x1 y1 x2 y2 x y\" or \"Z\"");
      break;
    }
    if ((verb == 'M') == open) {
      ok = fail(path, lineNumber, verb == 'M' ? "the previous outline has no Z" : "no outline started (M)");
      break;
    }
    for (int k = 0; k < count; k += 2) {
      if (values[k] < 0 || values[k] > icon.frameWidth || values[k + 1] < 0 || values[k + 1] > icon.frameHeight) {
        ok = fail(path, lineNumber, "point outside the frame");
        break;
      }
    }
    if (!ok) break;
    if (verb == 'M') {
      open = true;
      startX = values[0];
      startY = values[1];
    }
    lastX = values[count - 2];
    lastY = values[count - 1];
    icon.verbs.push_back(verb);
    icon.points.insert(icon.points.end(), values.begin(), values.end());
  }
  std::fclose(file);
  if (!ok) return false;
  if (open) return fail(path, lineNumber, "the last outline has no Z");
  if (icon.verbs.empty()) return fail(path, lineNumber, "no outline");
  return true;
}

// A float literal of the value, as short as the value allows.
std::string floatLiteral(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  std::string literal = text;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal + "f";
}

const char* verbName(char verb) { return verb == 'M' ? "moveTo" : verb == 'L' ? "lineTo" : "cubicTo"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: iconpaths OUTPUT.cpp NAME=INPUT.path [NAME=INPUT.path ...]\n");
    return 2;
  }
  std::vector<Icon> icons;
  for (int i = 2; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr || equals == argv[i]) {
      std::fprintf(stderr, "iconpaths: expected NAME=INPUT.path, got %s\n", argv[i]);
      return 2;
    }
    Icon icon;
    icon.name.assign(argv[i], size_t(equals - argv[i]));
    if (!readIcon(equals + 1, icon)) return 1;
    icons.push_back(std::move(icon));
  }
  std::string out =
      "// Written by tools/iconpaths from gfx/icons. Do not edit.\n#include \"vokrin/editor/icons.h\"\n\n"
      "namespace vokrin {\n";
  for (const Icon& icon : icons) {
    out += "\nnamespace {\nconstexpr IconVerb " + icon.name + "Verbs[] = {\n";
    for (char verb : icon.verbs) out += std::string("    IconVerb::") + verbName(verb) + ",\n";
    out += "};\nconstexpr float " + icon.name + "Points[] = {\n";
    for (size_t k = 0; k < icon.points.size(); k += 2) {
      out += "    " + floatLiteral(icon.points[k]) + ", " + floatLiteral(icon.points[k + 1]) + ",\n";
    }
    const std::string frame = floatLiteral(icon.frameWidth) + ", " + floatLiteral(icon.frameHeight);
    out += "};\n}  // namespace\n\nconst IconPath " + icon.name + "{\"" + icon.name + "\", " + frame + ", " +
           icon.name + "Verbs, " + icon.name + "Points};\n";
  }
  out += "\n}  // namespace vokrin\n";
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "iconpaths: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
