// Lexer and single-pass compiler: script text to bytecode. The first error stops the
// compilation (reported through errorFn); the parser unwinds with longjmp, so everything the
// parser owns lives in the Parser record and is freed on both paths.
#include <cctype>
#include <charconv>
#include <csetjmp>
#include <cstdio>

#include "wren/wren_internal.h"

namespace wren {

namespace {

// kRules is indexed by these values in declaration order, so a new token kind needs a row at the
// same position there, before T_COUNT.
enum TokenType {
  T_LEFT_PAREN,
  T_RIGHT_PAREN,
  T_LEFT_BRACKET,
  T_RIGHT_BRACKET,
  T_LEFT_BRACE,
  T_RIGHT_BRACE,
  T_COLON,
  T_DOT,
  T_DOTDOT,
  T_DOTDOTDOT,
  T_COMMA,
  T_STAR,
  T_SLASH,
  T_PERCENT,
  T_HASH,
  T_PLUS,
  T_MINUS,
  T_LTLT,
  T_GTGT,
  T_PIPE,
  T_PIPEPIPE,
  T_CARET,
  T_AMP,
  T_AMPAMP,
  T_BANG,
  T_TILDE,
  T_QUESTION,
  T_EQ,
  T_LT,
  T_GT,
  T_LTEQ,
  T_GTEQ,
  T_EQEQ,
  T_BANGEQ,
  T_DOLLAR,
  T_SEMICOLON,
  T_AS,
  T_BREAK,
  T_CLASS,
  T_CONSTRUCT,
  T_CONTINUE,
  T_ELSE,
  T_FALSE,
  T_FOR,
  T_FOREIGN,
  T_IF,
  T_IMPORT,
  T_IN,
  T_IS,
  T_NULL,
  T_RETURN,
  T_STATIC,
  T_SUPER,
  T_THIS,
  T_TRUE,
  T_VAR,
  T_WHILE,
  T_FIELD,
  T_STATIC_FIELD,
  T_NAME,
  T_NUMBER,
  T_STRING,
  T_LINE,
  T_EOF,
  T_COUNT
};

// start and length point into the source text and are not copied, so a token stays valid only
// while the source does. num is set only for T_NUMBER, and strStart/strLength only for T_STRING.
struct Token {
  TokenType type;
  const char* start;
  int length;
  int line;
  double num;
  int strStart;  // unescaped bytes of a string literal in Parser::strBuf
  int strLength;
};

struct Keyword {
  const char* text;
  TokenType type;
};
// readName compares a T_NAME candidate against each entry by length and bytes. Names that begin
// with an underscore never reach this table.
const Keyword kKeywords[] = {
    {"as", T_AS},         {"break", T_BREAK}, {"class", T_CLASS}, {"construct", T_CONSTRUCT}, {"continue", T_CONTINUE},
    {"else", T_ELSE},     {"false", T_FALSE}, {"for", T_FOR},     {"foreign", T_FOREIGN},     {"if", T_IF},
    {"import", T_IMPORT}, {"in", T_IN},       {"is", T_IS},       {"null", T_NULL},           {"return", T_RETURN},
    {"static", T_STATIC}, {"super", T_SUPER}, {"this", T_THIS},   {"true", T_TRUE},           {"var", T_VAR},
    {"while", T_WHILE},
};

// Deeper nesting of expressions, statements and blocks is a compile error, so hostile text
// cannot exhaust the native stack.
constexpr int kMaxNesting = 200;
// This is the size of Compiler::locals. A local's index in that array is also the stack slot used
// by OP_LOAD_LOCAL and OP_STORE_LOCAL, and slot 0 is always the receiver.
constexpr int kMaxLocals = 512;
constexpr int kMaxModuleVariables = 65536;
// Constant indices go out as 16-bit operands. addConstant refuses the 65537th constant, so every
// index stays within 0..65535.
constexpr int kMaxConstants = 65536;

// depth is the scopeDepth at declaration time. popScope and discardLocals use it to decide which
// locals leave with a scope.
struct Local {
  const char* name;
  int length;
  int depth;
};

// A stack of enclosing loops linked through `enclosing`. start is the code offset that continue
// and the closing OP_LOOP jump back to, and scopeDepth is the depth whose deeper locals must be
// popped by break or continue.
struct Loop {
  int start;
  int scopeDepth;
  int breakChain;  // offset of the last break's jump operand, -1 when none
  Loop* enclosing;
};

// name points into the source, as with tokens. A field's index in ClassInfo::fields is the byte
// operand of OP_LOAD_FIELD and OP_STORE_FIELD.
struct FieldName {
  const char* name;
  int length;
};

// Filled while one class body is compiled. fieldCount becomes the field-count operand of OP_CLASS
// once the body ends, because fields are added on first mention in any method.
struct ClassInfo {
  ObjString* name;
  bool isForeign;
  FieldName fields[kMaxFields];
  int fieldCount;
};

struct Parser;

}  // namespace

// One record per function being compiled, chained through parent and published in vm->compiler so
// that markCompiler can keep each unfinished fn alive during a collection. numSlots is the running
// stack height, and fn->maxSlots keeps the highest value it reached.
struct Compiler {
  Parser* parser;
  Compiler* parent;
  ObjFn* fn;
  Local locals[kMaxLocals];
  int numLocals;
  int scopeDepth;
  Loop* loop;
  bool isMethod;
  bool isStatic;
  bool isInitializer;
  int numSlots;
  Token methodName;  // for a bare `super`; start NULL when not a named method
};

namespace {

// Shared by every compiler of one compileModule call. strBuf only grows during a compilation, so a
// string token's strStart stays valid until the end. signatures is reset for each class, and jump
// is where every error longjmps back to.
struct Parser {
  VM* vm;
  ObjModule* module;
  const char* source;
  const char* tokenStart;
  const char* cur;
  int line;
  Token previous;
  Token current;
  jmp_buf jump;
  char* strBuf;
  int strLength;
  int strCapacity;
  int depth;
  ClassInfo* classInfo;
  int* signatures;  // symbol * 2 + static flag of each method of the class being compiled
  int signatureCount;
  int signatureCapacity;
  bool semicolons;
};

// ---- errors ----

[[noreturn]] void reportAndStop(Parser* p, int line, const char* label, const char* message) {
  VM* vm = p->vm;
  if (vm->config.errorFn) {
    char buffer[512];
    snprintf(buffer, sizeof buffer, "%s: %s", label, message);
    vm->config.errorFn(reinterpret_cast<WrenVM*>(vm), WREN_ERROR_COMPILE, p->module->name->chars, line, buffer);
  }
  longjmp(p->jump, 1);
}

[[noreturn]] void lexError(Parser* p, const char* message) { reportAndStop(p, p->line, "Error", message); }

// The label quotes the token text, cut to 64 bytes plus "..." when longer. Newline and end-of-file
// tokens are named instead of quoted.
[[noreturn]] void errorAt(Parser* p, const Token& token, const char* message) {
  char label[128];
  if (token.type == T_LINE) {
    snprintf(label, sizeof label, "Error at newline");
  } else if (token.type == T_EOF) {
    snprintf(label, sizeof label, "Error at end of file");
  } else if (token.length > 64) {
    snprintf(label, sizeof label, "Error at '%.*s...'", 64, token.start);
  } else {
    snprintf(label, sizeof label, "Error at '%.*s'", token.length, token.start);
  }
  reportAndStop(p, token.line, label, message);
}

[[noreturn]] void error(Parser* p, const char* message) { errorAt(p, p->previous, message); }

// ---- lexer ----

char peekChar(Parser* p) { return *p->cur; }
// Returns NUL instead of reading past the terminator when the current byte is already the end.
char peekNext(Parser* p) { return p->cur[0] ? p->cur[1] : '\0'; }
bool atEnd(Parser* p) { return *p->cur == '\0'; }

// The token covers tokenStart up to cur, so callers must advance cur over the whole token before
// calling this.
void makeToken(Parser* p, TokenType type) {
  p->current.type = type;
  p->current.start = p->tokenStart;
  p->current.length = int(p->cur - p->tokenStart);
  p->current.line = p->line;
  if (type == T_LINE) p->current.line--;  // a newline token belongs to the line it ends
}

void twoChar(Parser* p, char c, TokenType two, TokenType one) {
  if (peekChar(p) == c) {
    p->cur++;
    makeToken(p, two);
  } else {
    makeToken(p, one);
  }
}

// Capacity starts at 256 and doubles until the bytes fit. For example, from empty, appending 550
// bytes grows 256 → 512 → 1024.
void strAppend(Parser* p, const char* bytes, int length) {
  if (p->strLength + length > p->strCapacity) {
    int newCapacity = p->strCapacity < 256 ? 256 : p->strCapacity * 2;
    while (newCapacity < p->strLength + length) newCapacity *= 2;
    p->strBuf = growArray(p->vm, p->strBuf, p->strCapacity, newCapacity);
    p->strCapacity = newCapacity;
  }
  memcpy(p->strBuf + p->strLength, bytes, size_t(length));
  p->strLength += length;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits. A quote or the end before that many is "Incomplete", and any
// other non-hex byte is "Invalid"; either way the message names `what`.
long readHexEscape(Parser* p, int digits, const char* what) {
  long value = 0;
  for (int i = 0; i < digits; i++) {
    if (peekChar(p) == '"' || atEnd(p)) {
      char message[64];
      snprintf(message, sizeof message, "Incomplete %s escape sequence.", what);
      lexError(p, message);
    }
    int d = hexDigit(*p->cur++);
    if (d < 0) {
      char message[64];
      snprintf(message, sizeof message, "Invalid %s escape sequence.", what);
      lexError(p, message);
    }
    value = value * 16 + d;
  }
  return value;
}

// Standard UTF-8 encoding by code point range. For example, U+00E9 becomes 0xC3 0xA9. Values above
// U+10FFFF stop the compilation.
void appendUtf8(Parser* p, long cp) {
  char b[4];
  int n;
  if (cp < 0x80) {
    b[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = char(0xC0 | (cp >> 6));
    b[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = char(0xE0 | (cp >> 12));
    b[1] = char(0x80 | ((cp >> 6) & 0x3F));
    b[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else if (cp <= 0x10FFFF) {
    b[0] = char(0xF0 | (cp >> 18));
    b[1] = char(0x80 | ((cp >> 12) & 0x3F));
    b[2] = char(0x80 | ((cp >> 6) & 0x3F));
    b[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  } else {
    lexError(p, "Invalid Unicode escape sequence.");
  }
  strAppend(p, b, n);
}

// Called with the opening quote already consumed, so two more quotes right away mean a
// triple-quoted literal, which is rejected. The unescaped bytes go to strBuf from strStart onward,
// and nothing else appends there until the literal ends.
void readString(Parser* p) {
  if (peekChar(p) == '"' && peekNext(p) == '"') lexError(p, "Raw strings are not supported.");
  p->current.strStart = p->strLength;
  for (;;) {
    if (atEnd(p)) lexError(p, "Unterminated string.");
    char c = *p->cur++;
    if (c == '"') break;
    if (c == '\n') p->line++;
    // An unescaped `%` is always an error; only `\%` gives a literal percent sign.
    if (c == '%') {
      if (peekChar(p) == '(') lexError(p, "String interpolation is not supported.");
      lexError(p, "Expect '(' after '%'.");
    }
    // Copies a run of plain bytes at once. The run stops at quote, backslash, percent, newline and
    // NUL, so each of those comes back to the loop one byte at a time; newlines do so for the line
    // count.
    if (c != '\\') {
      // Copy a run of plain bytes at once.
      const char* run = p->cur - 1;
      while (*p->cur && *p->cur != '"' && *p->cur != '\\' && *p->cur != '%' && *p->cur != '\n') p->cur++;
      strAppend(p, run, int(p->cur - run));
      continue;
    }
    if (atEnd(p)) lexError(p, "Unterminated string.");
    char e = *p->cur++;
    char out;
    switch (e) {
      case '"':
        out = '"';
        break;
      case '\\':
        out = '\\';
        break;
      case '%':
        out = '%';
        break;
      case '0':
        out = '\0';
        break;
      case 'a':
        out = '\a';
        break;
      case 'b':
        out = '\b';
        break;
      case 'e':
        out = '\33';
        break;
      case 'f':
        out = '\f';
        break;
      case 'n':
        out = '\n';
        break;
      case 'r':
        out = '\r';
        break;
      case 't':
        out = '\t';
        break;
      case 'v':
        out = '\v';
        break;
      case 'x':
        // `\x` appends one raw byte with no UTF-8 encoding.
        out = char(readHexEscape(p, 2, "byte"));
        break;
      case 'u':
        appendUtf8(p, readHexEscape(p, 4, "Unicode"));
        continue;
      case 'U':
        appendUtf8(p, readHexEscape(p, 8, "Unicode"));
        continue;
      default: {
        char message[64];
        // Printable escape characters are quoted in the message; any other byte is shown in hex.
        if (uint8_t(e) >= 0x20 && uint8_t(e) < 0x7F)
          snprintf(message, sizeof message, "Invalid escape character '%c'.", e);
        else
          snprintf(message, sizeof message, "Invalid escape byte 0x%02x.", unsigned(uint8_t(e)));
        lexError(p, message);
      }
    }
    strAppend(p, &out, 1);
  }
  makeToken(p, T_STRING);
  // The length is taken after every append, so it covers all escapes.
  p->current.strLength = p->strLength - p->current.strStart;
}

void readNumber(Parser* p) {
  // Called with the first digit consumed. It is hex only when "0x" is followed by a hex digit;
  // otherwise "0x" lexes as the number 0 followed by the name `x`.
  bool isHex = p->tokenStart[0] == '0' && (peekChar(p) == 'x' || peekChar(p) == 'X') && hexDigit(peekNext(p)) >= 0;
  if (isHex) {
    p->cur++;
    double value = 0;
    int digits = 0;
    while (hexDigit(peekChar(p)) >= 0) {
      value = value * 16 + hexDigit(*p->cur++);
      digits++;
    }
    // More than 16 hex digits is rejected, even if the leading digits are zeros.
    if (digits > 16) lexError(p, "Number literal is too large.");
    makeToken(p, T_NUMBER);
    p->current.num = value;
    return;
  }
  while (isdigit(uint8_t(peekChar(p)))) p->cur++;
  // A dot joins the number only when a digit follows, so `1.abs` lexes as 1 and then a method
  // call.
  if (peekChar(p) == '.' && isdigit(uint8_t(peekNext(p)))) {
    p->cur++;
    while (isdigit(uint8_t(peekChar(p)))) p->cur++;
  }
  if (peekChar(p) == 'e' || peekChar(p) == 'E') {
    p->cur++;
    if (peekChar(p) == '+' || peekChar(p) == '-') p->cur++;
    if (!isdigit(uint8_t(peekChar(p)))) lexError(p, "Unterminated scientific notation.");
    while (isdigit(uint8_t(peekChar(p)))) p->cur++;
  }
  double value = 0;
  // The scanned text is parsed as decimal with optional exponent. A range error from the parse is
  // reported as too large.
  auto result = std::from_chars(p->tokenStart, p->cur, value);
  if (result.ec != std::errc()) lexError(p, "Number literal is too large.");
  makeToken(p, T_NUMBER);
  p->current.num = value;
}

bool isNameStart(char c) { return isalpha(uint8_t(c)) || c == '_'; }
bool isNameChar(char c) { return isalnum(uint8_t(c)) || c == '_'; }

// The caller passes T_FIELD or T_STATIC_FIELD for names that start with underscores. Only plain
// names are checked against the keywords.
void readName(Parser* p, TokenType type) {
  while (isNameChar(peekChar(p))) p->cur++;
  int length = int(p->cur - p->tokenStart);
  if (type == T_NAME) {
    for (const Keyword& k : kKeywords) {
      if (int(strlen(k.text)) == length && memcmp(k.text, p->tokenStart, size_t(length)) == 0) {
        type = k.type;
        break;
      }
    }
  }
  makeToken(p, type);
}

// Moves current into previous and scans the next token. Spaces, tabs, carriage returns and both
// kinds of comment restart the loop, while newlines become T_LINE tokens because they end
// statements.
void nextToken(Parser* p) {
  p->previous = p->current;
  for (;;) {
    p->tokenStart = p->cur;
    if (atEnd(p)) {
      makeToken(p, T_EOF);
      p->current.line = p->line;
      return;
    }
    char c = *p->cur++;
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
        continue;
      case '\n':
        p->line++;
        makeToken(p, T_LINE);
        return;
      case '(':
        makeToken(p, T_LEFT_PAREN);
        return;
      case ')':
        makeToken(p, T_RIGHT_PAREN);
        return;
      case '[':
        makeToken(p, T_LEFT_BRACKET);
        return;
      case ']':
        makeToken(p, T_RIGHT_BRACKET);
        return;
      case '{':
        makeToken(p, T_LEFT_BRACE);
        return;
      case '}':
        makeToken(p, T_RIGHT_BRACE);
        return;
      case ':':
        makeToken(p, T_COLON);
        return;
      case ',':
        makeToken(p, T_COMMA);
        return;
      case '*':
        makeToken(p, T_STAR);
        return;
      case '%':
        makeToken(p, T_PERCENT);
        return;
      case '#':
        // lexError never returns, so no case falls through.
        lexError(p, "Attributes are not supported.");
      case '^':
        makeToken(p, T_CARET);
        return;
      case '+':
        makeToken(p, T_PLUS);
        return;
      case '-':
        makeToken(p, T_MINUS);
        return;
      case '~':
        makeToken(p, T_TILDE);
        return;
      case '?':
        makeToken(p, T_QUESTION);
        return;
      case '$':
        makeToken(p, T_DOLLAR);
        return;
      case '|':
        twoChar(p, '|', T_PIPEPIPE, T_PIPE);
        return;
      case '&':
        twoChar(p, '&', T_AMPAMP, T_AMP);
        return;
      case '=':
        twoChar(p, '=', T_EQEQ, T_EQ);
        return;
      case '!':
        twoChar(p, '=', T_BANGEQ, T_BANG);
        return;
      case ';':
        // `;` is a token only when the configuration enables optional semicolons; otherwise it is
        // an invalid character.
        if (p->semicolons) {
          makeToken(p, T_SEMICOLON);
          return;
        }
        lexError(p, "Invalid character ';'.");
      case '.':
        if (peekChar(p) == '.') {
          p->cur++;
          twoChar(p, '.', T_DOTDOTDOT, T_DOTDOT);
          return;
        }
        makeToken(p, T_DOT);
        return;
      case '/':
        if (peekChar(p) == '/') {
          while (!atEnd(p) && peekChar(p) != '\n') p->cur++;
          continue;
        }
        if (peekChar(p) == '*') {
          p->cur++;
          int nesting = 1;
          while (nesting > 0) {
            if (atEnd(p)) lexError(p, "Unterminated block comment.");
            if (p->cur[0] == '/' && p->cur[1] == '*') {
              p->cur += 2;
              nesting++;
            } else if (p->cur[0] == '*' && p->cur[1] == '/') {
              p->cur += 2;
              nesting--;
            } else {
              if (*p->cur == '\n') p->line++;
              p->cur++;
            }
          }
          continue;
        }
        makeToken(p, T_SLASH);
        return;
      // `<<` is tested before `<=`, so `<<=` lexes as `<<` followed by `=`.
      case '<':
        if (peekChar(p) == '<') {
          p->cur++;
          makeToken(p, T_LTLT);
        } else {
          twoChar(p, '=', T_LTEQ, T_LT);
        }
        return;
      case '>':
        if (peekChar(p) == '>') {
          p->cur++;
          makeToken(p, T_GTGT);
        } else {
          twoChar(p, '=', T_GTEQ, T_GT);
        }
        return;
      case '"':
        readString(p);
        return;
      case '_':
        // One leading underscore makes an instance field and two make a static field. The token
        // text keeps the underscores.
        readName(p, peekChar(p) == '_' ? T_STATIC_FIELD : T_FIELD);
        return;
      default:
        if (isNameStart(c)) {
          readName(p, T_NAME);
          return;
        }
        if (isdigit(uint8_t(c))) {
          readNumber(p);
          return;
        }
        char message[64];
        // From 0x21 up the byte is shown as a character, and below that in hex.
        if (uint8_t(c) >= 0x21 && uint8_t(c) < 0x7F)
          snprintf(message, sizeof message, "Invalid character '%c'.", c);
        else
          snprintf(message, sizeof message, "Invalid byte 0x%02x.", unsigned(uint8_t(c)));
        lexError(p, message);
    }
  }
}

// ---- token helpers ----

bool check(Parser* p, TokenType type) { return p->current.type == type; }

bool match(Parser* p, TokenType type) {
  if (!check(p, type)) return false;
  nextToken(p);
  return true;
}

// Advances first and then checks the token just consumed, so an error points at the unexpected
// token.
void consume(Parser* p, TokenType type, const char* message) {
  nextToken(p);
  if (p->previous.type != type) error(p, message);
}

void ignoreNewlines(Parser* p) {
  while (match(p, T_LINE)) {
  }
}

// Succeeds only if at least one newline is present, then swallows any further blank lines.
bool matchLine(Parser* p) {
  if (!match(p, T_LINE)) return false;
  ignoreNewlines(p);
  return true;
}

void consumeLine(Parser* p, const char* message) {
  consume(p, T_LINE, message);
  ignoreNewlines(p);
}

// Each caller decrements depth on its normal exit. An error longjmps out and the Parser is
// discarded, so no cleanup is needed there.
void enterNesting(Parser* p) {
  if (++p->depth > kMaxNesting) errorAt(p, p->current, "Code is nested too deeply.");
}

// ---- emission ----

void emitByte(Compiler* c, int byte) {
  VM* vm = c->parser->vm;
  ObjFn* fn = c->fn;
  if (fn->codeCount >= fn->codeCapacity) {
    int newCapacity = fn->codeCapacity < 16 ? 16 : fn->codeCapacity * 2;
    fn->code = growArray(vm, fn->code, fn->codeCapacity, newCapacity);
    fn->lines = growArray(vm, fn->lines, fn->codeCapacity, newCapacity);
    fn->codeCapacity = newCapacity;
  }
  fn->code[fn->codeCount] = uint8_t(byte);
  fn->lines[fn->codeCount] = c->parser->previous.line;
  fn->codeCount++;
}

// Big-endian: 0x1234 is emitted as 0x12 and then 0x34.
void emitShort(Compiler* c, int value) {
  emitByte(c, (value >> 8) & 0xFF);
  emitByte(c, value & 0xFF);
}

void adjustSlots(Compiler* c, int delta) {
  c->numSlots += delta;
  if (c->numSlots > c->fn->maxSlots) c->fn->maxSlots = c->numSlots;
}

// Adjusts the stack height only for ops with a fixed effect of +1 or -1. Calls, stores and class
// ops are accounted for by their callers, and bytes emitted through emitByte are not counted at
// all.
void emitOp(Compiler* c, Op op) {
  emitByte(c, op);
  switch (op) {
    case OP_CONSTANT:
    case OP_NULL:
    case OP_FALSE:
    case OP_TRUE:
    case OP_LOAD_LOCAL:
    case OP_LOAD_FIELD:
    case OP_LOAD_MODULE_VAR:
    case OP_NEW_LIST:
    case OP_IMPORT_MODULE:
    case OP_IMPORT_VARIABLE:
      adjustSlots(c, 1);
      break;
    case OP_POP:
    case OP_JUMP_IF:
    case OP_AND:
    case OP_OR:
    case OP_RETURN:
    case OP_METHOD_INSTANCE:
    case OP_METHOD_STATIC:
    case OP_LIST_APPEND:
      adjustSlots(c, -1);
      break;
    default:
      break;
  }
}

void emitOpShort(Compiler* c, Op op, int arg) {
  emitOp(c, op);
  emitShort(c, arg);
}

// Every call appends a new entry; equal values are not merged. The value is rooted while the array
// grows, because growing may collect.
int addConstant(Compiler* c, Value value) {
  VM* vm = c->parser->vm;
  ObjFn* fn = c->fn;
  if (fn->constantCount >= kMaxConstants) error(c->parser, "A function may only contain 65536 unique constants.");
  pushRootValue(vm, value);
  ensureOneMore(vm, fn->constants, fn->constantCount, fn->constantCapacity);
  popRoot(vm);
  fn->constants[fn->constantCount] = value;
  return fn->constantCount++;
}

int stringConstant(Compiler* c, const char* text, int length) {
  ObjString* s = newString(c->parser->vm, text, size_t(length));
  return addConstant(c, objValue(&s->obj));
}

void emitConstant(Compiler* c, Value value) { emitOpShort(c, OP_CONSTANT, addConstant(c, value)); }

// The receiver and argc arguments are replaced by one result, so the height drops by argc.
void emitCall(Compiler* c, int argc, int symbol) {
  emitByte(c, OP_CALL);
  emitByte(c, argc);
  emitShort(c, symbol);
  adjustSlots(c, -argc);
}

// Writes a 0xFFFF placeholder and returns the operand's offset for patchJump. Break chains also
// store links in that placeholder.
int emitJump(Compiler* c, Op op) {
  emitOp(c, op);
  emitShort(c, 0xFFFF);
  return c->fn->codeCount - 2;
}

// The offset counts from just past the two operand bytes: an operand at 10 with target 20 stores
// 8.
void patchJumpTo(Compiler* c, int operand, int target) {
  int offset = target - (operand + 2);
  if (offset > 0xFFFF) error(c->parser, "Too much code to jump over.");
  c->fn->code[operand] = uint8_t((offset >> 8) & 0xFF);
  c->fn->code[operand + 1] = uint8_t(offset & 0xFF);
}

void patchJump(Compiler* c, int operand) { patchJumpTo(c, operand, c->fn->codeCount); }

// The backward offset counts from the end of the finished instruction. With start 5 and codeCount
// 20 after the opcode, the offset is 17, and 22 - 17 = 5.
void emitLoop(Compiler* c, int start) {
  emitOp(c, OP_LOOP);
  int offset = c->fn->codeCount - start + 2;
  if (offset > 0xFFFF) error(c->parser, "Loop body too large.");
  emitShort(c, offset);
}

int methodSymbolOf(Compiler* c, const char* signature, int length) {
  int symbol = methodSymbol(c->parser->vm, signature, size_t(length));
  // Call instructions hold 16-bit symbols.
  if (symbol > 0xFFFF) error(c->parser, "Too many distinct method names in this VM.");
  return symbol;
}

// ---- scopes and variables ----

bool isModuleLevel(Compiler* c) { return c->parent == nullptr && c->scopeDepth == 0; }

void pushScope(Compiler* c) { c->scopeDepth++; }

// Emits pops for the locals deeper than `depth` without forgetting them (break, continue).
int discardLocals(Compiler* c, int depth) {
  int n = 0;
  for (int i = c->numLocals - 1; i >= 0 && c->locals[i].depth > depth; i--) {
    emitByte(c, OP_POP);
    n++;
  }
  return n;
}

// Drops the locals of the scope being left, both from the list and from the stack height.
void popScope(Compiler* c) {
  int popped = discardLocals(c, c->scopeDepth - 1);
  c->numLocals -= popped;
  c->numSlots -= popped;
  c->scopeDepth--;
}

// Searches newest first, so an inner declaration shadows an outer one. Hidden locals contain a
// space, so no name token can match them.
int resolveLocal(Compiler* c, const char* name, int length) {
  for (int i = c->numLocals - 1; i >= 0; i--) {
    if (c->locals[i].length == length && memcmp(c->locals[i].name, name, size_t(length)) == 0) return i;
  }
  return -1;
}

// Declares a local for the value on top of the stack.
int declareLocal(Compiler* c, const Token& name) {
  for (int i = c->numLocals - 1; i >= 0 && c->locals[i].depth >= c->scopeDepth; i--) {
    if (c->locals[i].length == name.length && memcmp(c->locals[i].name, name.start, size_t(name.length)) == 0)
      errorAt(c->parser, name, "Variable is already declared in this scope.");
  }
  if (c->numLocals >= kMaxLocals) errorAt(c->parser, name, "Too many local variables in function.");
  Local& l = c->locals[c->numLocals];
  l.name = name.start;
  l.length = name.length;
  l.depth = c->scopeDepth;
  return c->numLocals++;
}

int declareHiddenLocal(Compiler* c, const char* name) {
  if (c->numLocals >= kMaxLocals) error(c->parser, "Too many local variables in function.");
  Local& l = c->locals[c->numLocals];
  l.name = name;
  l.length = int(strlen(name));
  l.depth = c->scopeDepth;
  return c->numLocals++;
}

// Defines a module variable at compile time (its value is stored when the code runs).
int defineModuleVariable(Compiler* c, const Token& name) {
  Parser* p = c->parser;
  ObjModule* m = p->module;
  int existing = moduleFindVariable(m, name.start, size_t(name.length));
  if (existing >= 0) {
    int firstUse = m->undefinedLine[existing];
    if (firstUse == 0) errorAt(p, name, "Module variable is already defined.");
    if (islower(uint8_t(name.start[0]))) {
      char message[200];
      snprintf(message, sizeof message, "Variable '%.*s' referenced before this definition (first use at line %d).",
               name.length > 64 ? 64 : name.length, name.start, firstUse);
      errorAt(p, name, message);
    }
    m->undefinedLine[existing] = 0;
    return existing;
  }
  int index = moduleDefineVariable(p->vm, m, name.start, size_t(name.length), nullValue());
  if (index < 0) errorAt(p, name, "Too many module variables defined.");
  return index;
}

// The value on top of the stack becomes a new variable named `name`.
void defineVariable(Compiler* c, const Token& name) {
  if (isModuleLevel(c)) {
    int index = defineModuleVariable(c, name);
    emitOpShort(c, OP_STORE_MODULE_VAR, index);
    emitOp(c, OP_POP);
  } else {
    declareLocal(c, name);
  }
}

// ---- expressions ----

enum Precedence {
  PREC_NONE,
  PREC_LOWEST,
  PREC_ASSIGNMENT,
  PREC_CONDITIONAL,
  PREC_LOGICAL_OR,
  PREC_LOGICAL_AND,
  PREC_EQUALITY,
  PREC_IS,
  PREC_COMPARISON,
  PREC_BITWISE_OR,
  PREC_BITWISE_XOR,
  PREC_BITWISE_AND,
  PREC_BITWISE_SHIFT,
  PREC_RANGE,
  PREC_TERM,
  PREC_FACTOR,
  PREC_UNARY,
  PREC_CALL,
  PREC_PRIMARY
};

typedef void (*ParseFn)(Compiler* c, bool canAssign);

struct Rule {
  ParseFn prefix;
  ParseFn infix;
  Precedence precedence;
  const char* name;  // operator method name
};

const Rule& ruleFor(TokenType type);
void parsePrecedence(Compiler* c, Precedence precedence);
void expression(Compiler* c) { parsePrecedence(c, PREC_LOWEST); }
void statement(Compiler* c);
void definition(Compiler* c);

// Handles syntax the lexer produces but this compiler rejects, picking the message from the token
// just consumed. `~` and the bitwise operators fall to the default message.
void notSupported(Compiler* c, bool) {
  switch (c->parser->previous.type) {
    case T_DOTDOT:
    case T_DOTDOTDOT:
      error(c->parser, "Ranges are not supported.");
    case T_LEFT_BRACE:
      error(c->parser, "Maps are not supported.");
    default:
      error(c->parser, "Bitwise operators are not supported.");
  }
}

void literal(Compiler* c, bool) {
  switch (c->parser->previous.type) {
    case T_FALSE:
      emitOp(c, OP_FALSE);
      break;
    case T_TRUE:
      emitOp(c, OP_TRUE);
      break;
    default:
      emitOp(c, OP_NULL);
      break;
  }
}

void number(Compiler* c, bool) { emitConstant(c, numValue(c->parser->previous.num)); }

void string(Compiler* c, bool) {
  Parser* p = c->parser;
  int k = stringConstant(c, p->strBuf + p->previous.strStart, p->previous.strLength);
  emitOpShort(c, OP_CONSTANT, k);
}

void grouping(Compiler* c, bool) {
  expression(c);
  consume(c->parser, T_RIGHT_PAREN, "Expect ')' after expression.");
}

// The new list stays on the stack, and each element is added by OP_LIST_APPEND, which pops it.
// Newlines are allowed anywhere between elements, and a trailing comma is accepted.
void list(Compiler* c, bool) {
  Parser* p = c->parser;
  emitOp(c, OP_NEW_LIST);
  ignoreNewlines(p);
  if (!check(p, T_RIGHT_BRACKET)) {
    do {
      ignoreNewlines(p);
      if (check(p, T_RIGHT_BRACKET)) break;  // trailing comma
      expression(c);
      emitOp(c, OP_LIST_APPEND);
      ignoreNewlines(p);
    } while (match(p, T_COMMA));
  }
  ignoreNewlines(p);
  consume(p, T_RIGHT_BRACKET, "Expect ']' after list elements.");
}

// Only the compiler itself is checked, because this compiler builds no nested functions inside
// methods.
Compiler* methodCompiler(Compiler* c) { return c->isMethod ? c : nullptr; }

void thisExpr(Compiler* c, bool) {
  if (!methodCompiler(c)) error(c->parser, "Cannot use 'this' outside of a method.");
  emitOpShort(c, OP_LOAD_LOCAL, 0);
}

// Appends "(_,_)" style parameter marks to a signature.
int signatureParams(char* out, int length, int arity) {
  out[length++] = '(';
  for (int i = 0; i < arity; i++) {
    if (i) out[length++] = ',';
    out[length++] = '_';
  }
  out[length++] = ')';
  return length;
}

constexpr int kMaxMethodName = 256;
// Room for a longest name plus the widest parameter list: 16 parameters need 33 bytes.
constexpr int kSignatureSize = kMaxMethodName + 64;

void checkMethodName(Parser* p, const Token& name) {
  if (name.length > kMaxMethodName) errorAt(p, name, "Method name is too long.");
}

// Compiles an argument list after '(' or '[' up to `close`; returns the count.
int argumentList(Compiler* c, TokenType close, const char* message) {
  Parser* p = c->parser;
  int argc = 0;
  ignoreNewlines(p);
  if (!check(p, close)) {
    do {
      ignoreNewlines(p);
      if (++argc > kMaxParameters) error(p, "Methods cannot have more than 16 parameters.");
      expression(c);
      ignoreNewlines(p);
    } while (match(p, T_COMMA));
  }
  consume(p, close, message);
  return argc;
}

// A call of the method named by `name` on the receiver already on the stack: a getter, a setter
// or a method with arguments.
void namedCall(Compiler* c, bool canAssign, const Token& name, Op op = OP_CALL, const char* prefix = "") {
  Parser* p = c->parser;
  checkMethodName(p, name);
  char sig[kSignatureSize + 8];
  int prefixLength = int(strlen(prefix));
  memcpy(sig, prefix, size_t(prefixLength));
  memcpy(sig + prefixLength, name.start, size_t(name.length));
  int length = prefixLength + name.length;
  int argc = 0;
  if (canAssign && match(p, T_EQ)) {
    ignoreNewlines(p);
    expression(c);
    memcpy(sig + length, "=(_)", 4);
    length += 4;
    argc = 1;
  } else if (match(p, T_LEFT_PAREN)) {
    argc = argumentList(c, T_RIGHT_PAREN, "Expect ')' after arguments.");
    length = signatureParams(sig, length, argc);
  }
  emitByte(c, op);
  emitByte(c, argc);
  emitShort(c, methodSymbolOf(c, sig, length));
  adjustSlots(c, -argc);
}

// `super.name(...)` calls the superclass's method on this; a bare `super(...)` calls the
// superclass's method of the enclosing method's name (its initializer, in a constructor).
void superExpr(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  if (!methodCompiler(c)) error(p, "Cannot use 'super' outside of a method.");
  emitOpShort(c, OP_LOAD_LOCAL, 0);
  if (match(p, T_DOT)) {
    ignoreNewlines(p);
    consume(p, T_NAME, "Expect method name after 'super.'.");
    Token name = p->previous;
    namedCall(c, canAssign, name, OP_SUPER);
    return;
  }
  // methodName is unset for operator, subscript and static-less non-named methods, so a bare
  // `super` there is an error.
  if (!c->methodName.start) error(p, "Cannot use 'super' here.");
  // In a constructor, methodName is the constructor's name, so the prefix targets the superclass's
  // "init name(…)" method. The arguments come from this call's parentheses.
  namedCall(c, canAssign, c->methodName, OP_SUPER, c->isInitializer ? "init " : "");
}

void call(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  ignoreNewlines(p);
  consume(p, T_NAME, "Expect method name after '.'.");
  Token name = p->previous;
  namedCall(c, canAssign, name);
}

// Builds "[_,_]" from the argument count. An assignment adds "=(_)" and counts the assigned value
// as one more argument, so `a[i] = v` calls "[_]=(_)" with two arguments.
void subscript(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  int argc = argumentList(c, T_RIGHT_BRACKET, "Expect ']' after arguments.");
  char sig[64];
  sig[0] = '[';
  int length = 1;
  for (int i = 0; i < argc; i++) {
    if (i) sig[length++] = ',';
    sig[length++] = '_';
  }
  sig[length++] = ']';
  if (canAssign && match(p, T_EQ)) {
    ignoreNewlines(p);
    expression(c);
    memcpy(sig + length, "=(_)", 4);
    length += 4;
    argc++;
  }
  emitCall(c, argc, methodSymbolOf(c, sig, length));
}

// The operand is parsed one level tighter than unary, so `-a.b` negates `a.b` and `-a * b` negates
// only `a`. The operator becomes a call of a zero-argument method named "-", "!" or "$".
void unaryOp(Compiler* c, bool) {
  Parser* p = c->parser;
  const Rule& rule = ruleFor(p->previous.type);
  ignoreNewlines(p);
  parsePrecedence(c, Precedence(PREC_UNARY + 1));
  emitCall(c, 0, methodSymbolOf(c, rule.name, int(strlen(rule.name))));
}

// The right operand is parsed one level tighter, which makes chains left-associative: `a - b - c`
// is `(a - b) - c`. The call is the one-argument signature such as "+(_)".
void infixOp(Compiler* c, bool) {
  Parser* p = c->parser;
  const Rule& rule = ruleFor(p->previous.type);
  ignoreNewlines(p);
  parsePrecedence(c, Precedence(rule.precedence + 1));
  char sig[16];
  int length = int(strlen(rule.name));
  memcpy(sig, rule.name, size_t(length));
  memcpy(sig + length, "(_)", 3);
  emitCall(c, 1, methodSymbolOf(c, sig, length + 3));
}

// The right operand is parsed at the operator's own level, so a chain of `&&` nests to the right.
// The same holds for `||` below.
void andOp(Compiler* c, bool) {
  ignoreNewlines(c->parser);
  int jump = emitJump(c, OP_AND);
  parsePrecedence(c, PREC_LOGICAL_AND);
  patchJump(c, jump);
}

void orOp(Compiler* c, bool) {
  ignoreNewlines(c->parser);
  int jump = emitJump(c, OP_OR);
  parsePrecedence(c, PREC_LOGICAL_OR);
  patchJump(c, jump);
}

// OP_JUMP_IF pops the condition. Both branches push one value, but only one runs, so the then
// branch's push is taken back before the else branch is compiled. The else branch is parsed at
// assignment level, and the then branch at conditional level, which allows a nested `?:`.
void conditional(Compiler* c, bool) {
  Parser* p = c->parser;
  ignoreNewlines(p);
  int elseJump = emitJump(c, OP_JUMP_IF);
  parsePrecedence(c, PREC_CONDITIONAL);
  ignoreNewlines(p);
  consume(p, T_COLON, "Expect ':' after then branch of conditional operator.");
  ignoreNewlines(p);
  int endJump = emitJump(c, OP_JUMP);
  adjustSlots(c, -1);  // only one branch's value is left on the stack
  patchJump(c, elseJump);
  parsePrecedence(c, PREC_ASSIGNMENT);
  patchJump(c, endJump);
}

ClassInfo* classInfoFor(Compiler* c) { return methodCompiler(c) ? c->parser->classInfo : nullptr; }

// Fields are numbered in order of first mention anywhere in the class body, so a read before any
// assignment still gets an index. Fields are refused outside methods, in foreign classes and in
// static methods.
void field(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  ClassInfo* info = classInfoFor(c);
  Token name = p->previous;
  if (!info) error(p, "Cannot reference a field outside of a class definition.");
  if (info->isForeign) error(p, "Cannot define fields in a foreign class.");
  if (c->isStatic) error(p, "Cannot use an instance field in a static method.");
  int index = -1;
  for (int i = 0; i < info->fieldCount; i++) {
    if (info->fields[i].length == name.length && memcmp(info->fields[i].name, name.start, size_t(name.length)) == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    if (info->fieldCount >= kMaxFields) error(p, "A class can only have 255 fields.");
    index = info->fieldCount++;
    info->fields[index] = {name.start, name.length};
  }
  if (canAssign && match(p, T_EQ)) {
    ignoreNewlines(p);
    expression(c);
    emitOp(c, OP_STORE_FIELD);
  } else {
    emitOp(c, OP_LOAD_FIELD);
  }
  emitByte(c, index);
}

// Assignment compiles the right side, and the store leaves the value on the stack as the
// expression's result.
void variableAccess(Compiler* c, bool canAssign, bool isLocal, int index) {
  Parser* p = c->parser;
  if (canAssign && match(p, T_EQ)) {
    ignoreNewlines(p);
    expression(c);
    emitOpShort(c, isLocal ? OP_STORE_LOCAL : OP_STORE_MODULE_VAR, index);
  } else {
    emitOpShort(c, isLocal ? OP_LOAD_LOCAL : OP_LOAD_MODULE_VAR, index);
  }
}

// Each static field becomes a hidden module variable named "Class __name", for example "Foo
// __count". It is found or created on each use and is reachable from static and instance methods
// alike.
void staticField(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  ClassInfo* info = classInfoFor(c);
  Token name = p->previous;
  if (!info) error(p, "Cannot reference a static field outside of a class definition.");
  // One hidden module variable per class and name; the space keeps scripts from naming it.
  char hidden[kMaxMethodName * 2 + 8];
  int classLength = int(info->name->length);
  if (classLength + name.length + 1 >= int(sizeof hidden)) error(p, "Static field name is too long.");
  memcpy(hidden, info->name->chars, size_t(classLength));
  hidden[classLength] = ' ';
  memcpy(hidden + classLength + 1, name.start, size_t(name.length));
  int length = classLength + 1 + name.length;
  int index = moduleFindVariable(p->module, hidden, size_t(length));
  if (index < 0) {
    index = moduleDefineVariable(p->vm, p->module, hidden, size_t(length), nullValue());
    if (index < 0) error(p, "Too many module variables defined.");
  }
  variableAccess(c, canAssign, false, index);
}

// Resolution order is: a local; then, inside a method, a lowercase name as a call on `this`; then
// a module variable. A lowercase module variable therefore cannot be reached by bare name from a
// method.
void name(Compiler* c, bool canAssign) {
  Parser* p = c->parser;
  Token token = p->previous;
  int local = resolveLocal(c, token.start, token.length);
  if (local >= 0) {
    variableAccess(c, canAssign, true, local);
    return;
  }
  if (methodCompiler(c) && islower(uint8_t(token.start[0]))) {
    // A bare lowercase name in a class body is a call on `this`.
    emitOpShort(c, OP_LOAD_LOCAL, 0);
    namedCall(c, canAssign, token);
    return;
  }
  ObjModule* m = p->module;
  int index = moduleFindVariable(m, token.start, size_t(token.length));
  if (index < 0) {
    // Forward use: defined later in the module, or reported at the end of the compilation.
    if (m->variableCount >= kMaxModuleVariables) error(p, "Too many module variables defined.");
    // The first-use line is stored, so compileModule can report the variable if no definition
    // follows.
    index = moduleDeclareUndefined(p->vm, m, token.start, size_t(token.length), token.line);
  }
  variableAccess(c, canAssign, false, index);
}

// Indexed by TokenType. The precedence column is the binding power of the infix handler, and name
// is the method name used by unaryOp and infixOp; "-" serves both the unary and the infix form.
const Rule kRules[T_COUNT] = {
    /* T_LEFT_PAREN    */ {grouping, nullptr, PREC_NONE, nullptr},
    /* T_RIGHT_PAREN   */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_LEFT_BRACKET  */ {list, subscript, PREC_CALL, nullptr},
    /* T_RIGHT_BRACKET */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_LEFT_BRACE    */ {notSupported, nullptr, PREC_NONE, nullptr},
    /* T_RIGHT_BRACE   */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_COLON         */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_DOT           */ {nullptr, call, PREC_CALL, nullptr},
    /* T_DOTDOT        */ {nullptr, notSupported, PREC_RANGE, nullptr},
    /* T_DOTDOTDOT     */ {nullptr, notSupported, PREC_RANGE, nullptr},
    /* T_COMMA         */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_STAR          */ {nullptr, infixOp, PREC_FACTOR, "*"},
    /* T_SLASH         */ {nullptr, infixOp, PREC_FACTOR, "/"},
    /* T_PERCENT       */ {nullptr, infixOp, PREC_FACTOR, "%"},
    /* T_HASH          */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_PLUS          */ {nullptr, infixOp, PREC_TERM, "+"},
    /* T_MINUS         */ {unaryOp, infixOp, PREC_TERM, "-"},
    /* T_LTLT          */ {nullptr, notSupported, PREC_BITWISE_SHIFT, nullptr},
    /* T_GTGT          */ {nullptr, notSupported, PREC_BITWISE_SHIFT, nullptr},
    /* T_PIPE          */ {nullptr, notSupported, PREC_BITWISE_OR, nullptr},
    /* T_PIPEPIPE      */ {nullptr, orOp, PREC_LOGICAL_OR, nullptr},
    /* T_CARET         */ {nullptr, notSupported, PREC_BITWISE_XOR, nullptr},
    /* T_AMP           */ {nullptr, notSupported, PREC_BITWISE_AND, nullptr},
    /* T_AMPAMP        */ {nullptr, andOp, PREC_LOGICAL_AND, nullptr},
    /* T_BANG          */ {unaryOp, nullptr, PREC_NONE, "!"},
    /* T_TILDE         */ {notSupported, nullptr, PREC_NONE, nullptr},
    /* T_QUESTION      */ {nullptr, conditional, PREC_ASSIGNMENT, nullptr},
    /* T_EQ            */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_LT            */ {nullptr, infixOp, PREC_COMPARISON, "<"},
    /* T_GT            */ {nullptr, infixOp, PREC_COMPARISON, ">"},
    /* T_LTEQ          */ {nullptr, infixOp, PREC_COMPARISON, "<="},
    /* T_GTEQ          */ {nullptr, infixOp, PREC_COMPARISON, ">="},
    /* T_EQEQ          */ {nullptr, infixOp, PREC_EQUALITY, "=="},
    /* T_BANGEQ        */ {nullptr, infixOp, PREC_EQUALITY, "!="},
    /* T_DOLLAR        */ {unaryOp, nullptr, PREC_NONE, "$"},
    /* T_SEMICOLON     */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_AS            */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_BREAK         */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_CLASS         */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_CONSTRUCT     */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_CONTINUE      */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_ELSE          */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_FALSE         */ {literal, nullptr, PREC_NONE, nullptr},
    /* T_FOR           */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_FOREIGN       */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_IF            */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_IMPORT        */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_IN            */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_IS            */ {nullptr, infixOp, PREC_IS, "is"},
    /* T_NULL          */ {literal, nullptr, PREC_NONE, nullptr},
    /* T_RETURN        */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_STATIC        */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_SUPER         */ {superExpr, nullptr, PREC_NONE, nullptr},
    /* T_THIS          */ {thisExpr, nullptr, PREC_NONE, nullptr},
    /* T_TRUE          */ {literal, nullptr, PREC_NONE, nullptr},
    /* T_VAR           */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_WHILE         */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_FIELD         */ {field, nullptr, PREC_NONE, nullptr},
    /* T_STATIC_FIELD  */ {staticField, nullptr, PREC_NONE, nullptr},
    /* T_NAME          */ {name, nullptr, PREC_NONE, nullptr},
    /* T_NUMBER        */ {number, nullptr, PREC_NONE, nullptr},
    /* T_STRING        */ {string, nullptr, PREC_NONE, nullptr},
    /* T_LINE          */ {nullptr, nullptr, PREC_NONE, nullptr},
    /* T_EOF           */ {nullptr, nullptr, PREC_NONE, nullptr},
};

const Rule& ruleFor(TokenType type) { return kRules[type]; }

// Pratt parsing: the prefix handler of the consumed token compiles the left side, then the loop
// hands each tighter-or-equal infix operator the value built so far.
void parsePrecedence(Compiler* c, Precedence precedence) {
  Parser* p = c->parser;
  enterNesting(p);
  nextToken(p);
  ParseFn prefix = kRules[p->previous.type].prefix;
  if (!prefix) error(p, "Expected expression.");
  // `=` binds only at the loosest levels: a statement, an argument, parentheses, or the right
  // side of another assignment.
  bool canAssign = precedence <= PREC_CONDITIONAL;
  prefix(c, canAssign);
  while (precedence <= kRules[p->current.type].precedence) {
    nextToken(p);
    kRules[p->previous.type].infix(c, canAssign);
  }
  // An `=` that is still pending means the left side could not be assigned, for example `a + b =
  // c`.
  if (canAssign && check(p, T_EQ)) errorAt(p, p->current, "Invalid assignment.");
  p->depth--;
}

// ---- statements ----

// After '{': a newline starts a statement block; otherwise the block holds one expression.
// Returns true when an expression's value was left on the stack.
bool finishBlock(Compiler* c) {
  Parser* p = c->parser;
  if (match(p, T_RIGHT_BRACE)) return false;
  if (!matchLine(p)) {
    expression(c);
    consume(p, T_RIGHT_BRACE, "Expect '}' at end of block.");
    return true;
  }
  if (match(p, T_RIGHT_BRACE)) return false;
  do {
    definition(c);
    if (p->semicolons) match(p, T_SEMICOLON);
    if (check(p, T_RIGHT_BRACE)) break;
    consumeLine(p, "Expect newline after statement.");
  } while (!check(p, T_RIGHT_BRACE) && !check(p, T_EOF));
  consume(p, T_RIGHT_BRACE, "Expect '}' at end of block.");
  return false;
}

// Any value left by a one-line block is popped so that the block stays a statement.
void block(Compiler* c) {
  enterNesting(c->parser);
  pushScope(c);
  if (finishBlock(c)) emitOp(c, OP_POP);
  popScope(c);
  c->parser->depth--;
}

// Evaluates the condition of `if` or `while`.
void condition(Compiler* c, const char* keyword) {
  Parser* p = c->parser;
  char message[64];
  snprintf(message, sizeof message, "Expect '(' after '%s'.", keyword);
  consume(p, T_LEFT_PAREN, message);
  expression(c);
  snprintf(message, sizeof message, "Expect ')' after %s condition.", keyword);
  consume(p, T_RIGHT_PAREN, message);
}

// The OP_JUMP_IF operand is patched to the start of the else branch, or to the end when there is
// none. The then branch ends with a jump over the else branch.
void ifStatement(Compiler* c) {
  condition(c, "if");
  int elseJump = emitJump(c, OP_JUMP_IF);
  statement(c);
  if (match(c->parser, T_ELSE)) {
    int endJump = emitJump(c, OP_JUMP);
    patchJump(c, elseJump);
    statement(c);
    patchJump(c, endJump);
  } else {
    patchJump(c, elseJump);
  }
}

void startLoop(Compiler* c, Loop* loop) {
  loop->start = c->fn->codeCount;
  loop->scopeDepth = c->scopeDepth;
  loop->breakChain = -1;
  loop->enclosing = c->loop;
  c->loop = loop;
}

// Each break's operand holds the offset of the previous break's operand, and 0xFFFF ends the
// chain. Walking the chain patches every break to land just past OP_LOOP. For example, breaks at
// 12 and 30: 30 holds 12, and 12 holds 0xFFFF.
void endLoop(Compiler* c) {
  emitLoop(c, c->loop->start);
  // Breaks are chained through their jump operands.
  int operand = c->loop->breakChain;
  while (operand >= 0) {
    int next = (c->fn->code[operand] << 8) | c->fn->code[operand + 1];
    patchJump(c, operand);
    operand = next == 0xFFFF ? -1 : next;
  }
  c->loop = c->loop->enclosing;
}

// The exit jump is patched after OP_LOOP, so a failing condition leaves the loop.
void whileStatement(Compiler* c) {
  Loop loop;
  startLoop(c, &loop);
  condition(c, "while");
  int exitJump = emitJump(c, OP_JUMP_IF);
  statement(c);
  endLoop(c);
  patchJump(c, exitJump);
}

// The loop runs through hidden locals: the sequence, and an iterator starting at null. Each round
// stores `seq.iterate(iter)` back into iter, leaves the loop through OP_JUMP_IF, and otherwise
// binds `seq.iteratorValue(iter)` as the loop variable in an inner scope.
void forStatement(Compiler* c) {
  Parser* p = c->parser;
  pushScope(c);
  consume(p, T_LEFT_PAREN, "Expect '(' after 'for'.");
  consume(p, T_NAME, "Expect for loop variable name.");
  Token var = p->previous;
  consume(p, T_IN, "Expect 'in' after loop variable.");
  ignoreNewlines(p);
  expression(c);
  consume(p, T_RIGHT_PAREN, "Expect ')' after loop expression.");
  int seq = declareHiddenLocal(c, "seq ");
  emitOp(c, OP_NULL);
  int iter = declareHiddenLocal(c, "iter ");

  Loop loop;
  startLoop(c, &loop);
  VM* vm = p->vm;
  emitOpShort(c, OP_LOAD_LOCAL, seq);
  emitOpShort(c, OP_LOAD_LOCAL, iter);
  emitCall(c, 1, vm->symIterate);
  emitOpShort(c, OP_STORE_LOCAL, iter);
  int exitJump = emitJump(c, OP_JUMP_IF);
  emitOpShort(c, OP_LOAD_LOCAL, seq);
  emitOpShort(c, OP_LOAD_LOCAL, iter);
  emitCall(c, 1, vm->symIteratorValue);
  pushScope(c);
  declareLocal(c, var);
  statement(c);
  popScope(c);
  endLoop(c);
  patchJump(c, exitJump);
  popScope(c);
}

// A return is bare when a newline, end of file, `}` or `;` follows. A bare return in an
// initializer returns slot 0 (the new object) instead of null.
void returnStatement(Compiler* c) {
  Parser* p = c->parser;
  Token keyword = p->previous;
  bool bare = check(p, T_LINE) || check(p, T_EOF) || check(p, T_RIGHT_BRACE) || check(p, T_SEMICOLON);
  if (bare) {
    if (c->isInitializer)
      emitOpShort(c, OP_LOAD_LOCAL, 0);
    else
      emitOp(c, OP_NULL);
  } else {
    if (c->isInitializer) errorAt(p, keyword, "A constructor cannot return a value.");
    expression(c);
  }
  emitOp(c, OP_RETURN);
}

void statement(Compiler* c) {
  Parser* p = c->parser;
  enterNesting(p);
  if (match(p, T_BREAK)) {
    if (!c->loop) error(p, "Cannot use 'break' outside of a loop.");
    // Locals inside the loop are popped without being forgotten, because the code after the break
    // still belongs to their scope.
    discardLocals(c, c->loop->scopeDepth);
    int operand = emitJump(c, OP_JUMP);
    int previous = c->loop->breakChain;
    // The new break's operand temporarily holds the link to the previous break for endLoop to
    // follow.
    c->fn->code[operand] = uint8_t(previous < 0 ? 0xFF : (previous >> 8) & 0xFF);
    c->fn->code[operand + 1] = uint8_t(previous < 0 ? 0xFF : previous & 0xFF);
    c->loop->breakChain = operand;
  } else if (match(p, T_CONTINUE)) {
    if (!c->loop) error(p, "Cannot use 'continue' outside of a loop.");
    discardLocals(c, c->loop->scopeDepth);
    emitLoop(c, c->loop->start);
  } else if (match(p, T_FOR)) {
    forStatement(c);
  } else if (match(p, T_IF)) {
    ifStatement(c);
  } else if (match(p, T_RETURN)) {
    returnStatement(c);
  } else if (match(p, T_WHILE)) {
    whileStatement(c);
  } else if (match(p, T_LEFT_BRACE)) {
    block(c);
  } else {
    expression(c);
    emitOp(c, OP_POP);
  }
  p->depth--;
}

void varDefinition(Compiler* c) {
  Parser* p = c->parser;
  consume(p, T_NAME, "Expect variable name.");
  Token name = p->previous;
  if (match(p, T_EQ)) {
    ignoreNewlines(p);
    expression(c);
  } else {
    emitOp(c, OP_NULL);
  }
  defineVariable(c, name);
}

// OP_IMPORT_MODULE pushes a value, which is popped. Each name after `for` is fetched by
// OP_IMPORT_VARIABLE, whose operands are the module-name and variable-name constants, and becomes
// a module variable or a local like `var`.
void importStatement(Compiler* c) {
  Parser* p = c->parser;
  consume(p, T_STRING, "Expect a string after 'import'.");
  int moduleName = stringConstant(c, p->strBuf + p->previous.strStart, p->previous.strLength);
  emitOpShort(c, OP_IMPORT_MODULE, moduleName);
  emitOp(c, OP_POP);
  if (!match(p, T_FOR)) return;
  do {
    consume(p, T_NAME, "Expect variable name.");
    Token name = p->previous;
    if (check(p, T_AS)) errorAt(p, p->current, "Import aliases are not supported.");
    int varName = stringConstant(c, name.start, name.length);
    emitOp(c, OP_IMPORT_VARIABLE);
    emitShort(c, moduleName);
    emitShort(c, varName);
    defineVariable(c, name);
  } while (match(p, T_COMMA) && (ignoreNewlines(p), true));
}

// ---- classes ----

// Parses a parameter list after '('; declares each as a local. Returns the arity.
int parameterList(Compiler* c) {
  Parser* p = c->parser;
  int arity = 0;
  ignoreNewlines(p);
  if (!check(p, T_RIGHT_PAREN)) {
    do {
      ignoreNewlines(p);
      consume(p, T_NAME, "Expect variable name.");
      if (++arity > kMaxParameters) error(p, "Methods cannot have more than 16 parameters.");
      declareLocal(c, p->previous);
    } while (match(p, T_COMMA));
    ignoreNewlines(p);
  }
  consume(p, T_RIGHT_PAREN, "Expect ')' after parameters.");
  return arity;
}

// vm->compiler is switched only after newFn returns, so the new fn becomes reachable for marking
// before the next allocation. methodName defaults to the previous token, and callers override it.
// classInfo must already be set.
void initMethodCompiler(Parser* p, Compiler* c, Compiler* parent, bool isStatic, bool isInit) {
  c->parser = p;
  c->parent = parent;
  c->fn = nullptr;
  c->numLocals = 1;  // slot 0: the receiver
  c->locals[0] = {"", 0, 0};
  c->scopeDepth = 0;
  c->loop = nullptr;
  c->isMethod = true;
  c->isStatic = isStatic;
  c->isInitializer = isInit;
  c->numSlots = 1;
  c->methodName = p->previous;
  ObjFn* fn = newFn(p->vm, p->module);
  c->fn = fn;
  p->vm->compiler = c;
  fn->className = p->classInfo->name;
  fn->isStatic = isStatic;
}

// Once unlinked, fn is no longer marked through the chain, so each caller roots it before
// emitMethodBinding allocates its constant.
ObjFn* endMethodCompiler(Compiler* c) {
  ObjFn* fn = c->fn;
  c->parser->vm->compiler = c->parent;
  return fn;
}

// The key doubles the symbol and adds the static flag, so a static and an instance method may
// share a signature: symbol 7 gives 14 and 15.
void checkDuplicate(Compiler* c, int symbol, bool isStatic, const Token& at) {
  Parser* p = c->parser;
  int key = symbol * 2 + (isStatic ? 1 : 0);
  for (int i = 0; i < p->signatureCount; i++) {
    if (p->signatures[i] == key) {
      char message[kSignatureSize + 128];
      ObjString* sig = p->vm->methodNames.names[symbol];
      snprintf(message, sizeof message, "Class %s already defines a %smethod '%s'.", p->classInfo->name->chars,
               isStatic ? "static " : "", sig->chars);
      errorAt(p, at, message);
    }
  }
  ensureOneMore(p->vm, p->signatures, p->signatureCount, p->signatureCapacity);
  p->signatures[p->signatureCount++] = key;
}

// Compiles a method body after its signature; the receiver and parameters are declared.
void methodBody(Compiler* mc) {
  Parser* p = mc->parser;
  consume(p, T_LEFT_BRACE, "Expect '{' to begin method body.");
  mc->scopeDepth = 1;
  bool hasValue = finishBlock(mc);
  if (mc->isInitializer) {
    if (hasValue) emitOp(mc, OP_POP);
    emitOpShort(mc, OP_LOAD_LOCAL, 0);
  } else if (!hasValue) {
    emitOp(mc, OP_NULL);
  }
  emitOp(mc, OP_RETURN);
}

void emitMethodBinding(Compiler* c, Value method, int symbol, bool isStatic) {
  emitConstant(c, method);
  emitOpShort(c, isStatic ? OP_METHOD_STATIC : OP_METHOD_INSTANCE, symbol);
}

// Two methods are compiled: an instance "init name(…)" that holds the body, and a static "name(…)"
// creator. The creator makes the object, copies the receiver and arguments to the top, calls the
// initializer and returns its result.
void constructor(Compiler* c) {
  Parser* p = c->parser;
  VM* vm = p->vm;
  consume(p, T_NAME, "Expect constructor name after 'construct'.");
  Token name = p->previous;
  checkMethodName(p, name);
  if (check(p, T_EQ)) errorAt(p, name, "A constructor cannot be a setter.");
  if (!check(p, T_LEFT_PAREN)) errorAt(p, name, "A constructor cannot be a getter.");
  nextToken(p);

  Compiler init;
  initMethodCompiler(p, &init, c, false, true);
  init.methodName = name;
  int arity = parameterList(&init);
  char sig[kSignatureSize];
  memcpy(sig, name.start, size_t(name.length));
  int length = signatureParams(sig, name.length, arity);
  int symbol = methodSymbolOf(c, sig, length);
  // The duplicate check uses the static key, because the callable entry of a constructor is its
  // static creator.
  checkDuplicate(c, symbol, true, name);
  char initSig[kSignatureSize + 8];
  memcpy(initSig, "init ", 5);
  memcpy(initSig + 5, sig, size_t(length));
  int initSymbol = methodSymbolOf(c, initSig, length + 5);
  init.fn->symbol = initSymbol;
  init.fn->arity = arity;
  methodBody(&init);
  ObjFn* initFn = endMethodCompiler(&init);
  pushRoot(vm, &initFn->obj);
  emitMethodBinding(c, objValue(&initFn->obj), initSymbol, false);
  popRoot(vm);

  // The static creator: make the object, run the initializer on it, return what it returns.
  Compiler stub;
  initMethodCompiler(p, &stub, c, true, false);
  stub.fn->symbol = symbol;
  stub.fn->arity = arity;
  emitOp(&stub, p->classInfo->isForeign ? OP_FOREIGN_CONSTRUCT : OP_CONSTRUCT);
  for (int i = 0; i <= arity; i++) emitOpShort(&stub, OP_LOAD_LOCAL, i);
  emitCall(&stub, arity, initSymbol);
  emitOp(&stub, OP_RETURN);
  // The creator declares no parameters, so its counted height never includes the incoming argument
  // slots below the copies. This raises maxSlots by hand.
  stub.fn->maxSlots += arity + 1;
  ObjFn* stubFn = endMethodCompiler(&stub);
  pushRoot(vm, &stubFn->obj);
  emitMethodBinding(c, objValue(&stubFn->obj), symbol, true);
  popRoot(vm);
}

const char* operatorName(TokenType type) {
  switch (type) {
    case T_PLUS:
      return "+";
    case T_MINUS:
      return "-";
    case T_STAR:
      return "*";
    case T_SLASH:
      return "/";
    case T_PERCENT:
      return "%";
    case T_LT:
      return "<";
    case T_GT:
      return ">";
    case T_LTEQ:
      return "<=";
    case T_GTEQ:
      return ">=";
    case T_EQEQ:
      return "==";
    case T_BANGEQ:
      return "!=";
    case T_IS:
      return "is";
    case T_BANG:
      return "!";
    case T_TILDE:
      return "~";
    case T_DOLLAR:
      return "$";
    default:
      return nullptr;
  }
}

// A method may be a getter `name`, a setter `name=(x)`, a method `name(…)`, a subscript `[a, b]`,
// a subscript setter `[a]=(v)` or an operator. `foreign` must come before `static`. A foreign
// method compiles only its signature, and that string constant is bound in place of a function.
void method(Compiler* c) {
  Parser* p = c->parser;
  VM* vm = p->vm;
  if (match(p, T_CONSTRUCT)) {
    constructor(c);
    return;
  }
  bool isForeign = match(p, T_FOREIGN);
  bool isStatic = match(p, T_STATIC);
  if (!isForeign && check(p, T_CONSTRUCT)) errorAt(p, p->current, "A constructor cannot be static.");

  Compiler mc;
  bool compiling = !isForeign;
  if (compiling) {
    initMethodCompiler(p, &mc, c, isStatic, false);
    // Only named methods set methodName, at the T_NAME branch below, so a bare `super` is refused
    // in operator and subscript methods.
    mc.methodName.start = nullptr;
  }
  // Foreign methods only need the signature; their parameters go to a throwaway compiler
  // record that allocates nothing.
  Compiler scratch;
  Compiler* target = compiling ? &mc : &scratch;
  if (!compiling) {
    scratch.parser = p;
    scratch.numLocals = 1;
    scratch.scopeDepth = 0;
    scratch.locals[0] = {"", 0, 0};
  }

  nextToken(p);
  Token name = p->previous;
  char sig[kSignatureSize];
  int length = 0;
  int arity = 0;
  const char* op = operatorName(name.type);
  if (name.type == T_NAME) {
    checkMethodName(p, name);
    if (compiling) mc.methodName = name;
    memcpy(sig, name.start, size_t(name.length));
    length = name.length;
    if (match(p, T_EQ)) {
      consume(p, T_LEFT_PAREN, "Expect '(' after '='.");
      arity = parameterList(target);
      if (arity != 1) errorAt(p, name, "A setter takes one parameter.");
      memcpy(sig + length, "=(_)", 4);
      length += 4;
    } else if (match(p, T_LEFT_PAREN)) {
      arity = parameterList(target);
      length = signatureParams(sig, length, arity);
    }
  } else if (name.type == T_LEFT_BRACKET) {
    sig[length++] = '[';
    ignoreNewlines(p);
    do {
      ignoreNewlines(p);
      consume(p, T_NAME, "Expect variable name.");
      if (++arity > kMaxParameters) error(p, "Methods cannot have more than 16 parameters.");
      declareLocal(target, p->previous);
      if (arity > 1) sig[length++] = ',';
      sig[length++] = '_';
    } while (match(p, T_COMMA));
    consume(p, T_RIGHT_BRACKET, "Expect ']' after parameters.");
    sig[length++] = ']';
    if (match(p, T_EQ)) {
      consume(p, T_LEFT_PAREN, "Expect '(' after '='.");
      consume(p, T_NAME, "Expect variable name.");
      declareLocal(target, p->previous);
      consume(p, T_RIGHT_PAREN, "Expect ')' after parameters.");
      arity++;
      memcpy(sig + length, "=(_)", 4);
      length += 4;
    }
  } else if (op) {
    length = int(strlen(op));
    memcpy(sig, op, size_t(length));
    // `!`, `~` and `$` take no parentheses and define zero-argument methods. `-` alone is unary,
    // while `-(x)` is infix. Every other operator needs exactly one parameter, giving signatures
    // like "+(_)".
    bool prefixOnly = name.type == T_BANG || name.type == T_TILDE || name.type == T_DOLLAR;
    bool infixOnly = name.type != T_MINUS && !prefixOnly;
    if (!prefixOnly && match(p, T_LEFT_PAREN)) {
      arity = parameterList(target);
      if (arity != 1) errorAt(p, name, "An operator takes one parameter.");
      length = signatureParams(sig, length, 1);
    } else if (infixOnly) {
      error(p, "Expect '(' after operator name.");
    }
  } else {
    error(p, "Expect method definition.");
  }

  int symbol = methodSymbolOf(c, sig, length);
  checkDuplicate(c, symbol, isStatic, name);
  if (isForeign) {
    int k = stringConstant(c, sig, length);
    emitOpShort(c, OP_CONSTANT, k);
    emitOpShort(c, isStatic ? OP_METHOD_STATIC : OP_METHOD_INSTANCE, symbol);
    return;
  }
  mc.fn->symbol = symbol;
  mc.fn->arity = arity;
  methodBody(&mc);
  ObjFn* fn = endMethodCompiler(&mc);
  pushRoot(vm, &fn->obj);
  emitMethodBinding(c, objValue(&fn->obj), symbol, isStatic);
  popRoot(vm);
}

// Any superclass expression is compiled first. OP_CLASS is then emitted with the name constant, a
// field-count byte patched at the end, and a superclass flag. Without a superclass the class is a
// new push; with one, the stack height stays the same. The class stays on the stack while methods
// are bound to it and is popped at the end.
void classDefinition(Compiler* c, bool isForeign) {
  Parser* p = c->parser;
  VM* vm = p->vm;
  if (!isModuleLevel(c)) error(p, "Classes must be defined at module level.");
  consume(p, T_NAME, "Expect class name.");
  Token name = p->previous;
  // The variable is defined before the body, so methods can refer to the class by name.
  int variable = defineModuleVariable(c, name);
  ObjString* className = newString(vm, name.start, size_t(name.length));
  int nameConstant = addConstant(c, objValue(&className->obj));

  bool hasSuperclass = match(p, T_IS);
  if (hasSuperclass) parsePrecedence(c, PREC_CALL);
  emitOpShort(c, isForeign ? OP_FOREIGN_CLASS : OP_CLASS, nameConstant);
  int fieldCountOffset = c->fn->codeCount;
  emitByte(c, 0);
  emitByte(c, hasSuperclass ? 1 : 0);
  if (!hasSuperclass) adjustSlots(c, 1);
  emitOpShort(c, OP_STORE_MODULE_VAR, variable);

  ClassInfo info;
  info.name = className;
  info.isForeign = isForeign;
  info.fieldCount = 0;
  p->classInfo = &info;
  // Duplicate checks are per class; the array's capacity is kept between classes.
  p->signatureCount = 0;

  consume(p, T_LEFT_BRACE, "Expect '{' after class declaration.");
  // A newline is allowed after the opening brace.
  matchLine(p);
  while (!match(p, T_RIGHT_BRACE)) {
    if (check(p, T_EOF)) errorAt(p, p->current, "Expect '}' after class body.");
    method(c);
    if (match(p, T_RIGHT_BRACE)) break;
    consumeLine(p, "Expect newline after definition in class.");
  }
  c->fn->code[fieldCountOffset] = uint8_t(info.fieldCount);
  p->classInfo = nullptr;
  emitOp(c, OP_POP);
}

void definition(Compiler* c) {
  Parser* p = c->parser;
  if (match(p, T_CLASS)) {
    classDefinition(c, false);
  } else if (match(p, T_FOREIGN)) {
    consume(p, T_CLASS, "Expect 'class' after 'foreign'.");
    classDefinition(c, true);
  } else if (match(p, T_IMPORT)) {
    importStatement(c);
  } else if (match(p, T_VAR)) {
    varDefinition(c);
  } else {
    statement(c);
  }
}

}  // namespace

// Total bytes per instruction including operands: OP_CALL and OP_SUPER are opcode, argc and a
// 16-bit symbol; OP_CLASS is opcode, name constant, field count and superclass flag;
// OP_IMPORT_VARIABLE holds two constant indices. Unlisted opcodes count as 1.
int instructionLength(const uint8_t* code, int offset) {
  switch (code[offset]) {
    case OP_NULL:
    case OP_FALSE:
    case OP_TRUE:
    case OP_POP:
    case OP_RETURN:
    case OP_CONSTRUCT:
    case OP_FOREIGN_CONSTRUCT:
    case OP_NEW_LIST:
    case OP_LIST_APPEND:
      return 1;
    case OP_LOAD_FIELD:
    case OP_STORE_FIELD:
      return 2;
    case OP_CONSTANT:
    case OP_LOAD_LOCAL:
    case OP_STORE_LOCAL:
    case OP_LOAD_MODULE_VAR:
    case OP_STORE_MODULE_VAR:
    case OP_JUMP:
    case OP_LOOP:
    case OP_JUMP_IF:
    case OP_AND:
    case OP_OR:
    case OP_METHOD_INSTANCE:
    case OP_METHOD_STATIC:
    case OP_IMPORT_MODULE:
      return 3;
    case OP_CALL:
    case OP_SUPER:
      return 4;
    case OP_CLASS:
    case OP_FOREIGN_CLASS:
    case OP_IMPORT_VARIABLE:
      return 5;
  }
  return 1;
}

// Walks from the given compiler up through its parents, marking each unfinished fn, the module
// being compiled and the current class name.
void markCompiler(VM* vm, Compiler* compiler) {
  for (Compiler* c = compiler; c; c = c->parent) {
    if (c->fn) markObject(vm, &c->fn->obj);
    if (c->parser) {
      markObject(vm, &c->parser->module->obj);
      if (c->parser->classInfo) markObject(vm, &c->parser->classInfo->name->obj);
    }
  }
}

// Returns the module's top-level function, or null after the first error has been reported. The
// module must stay rooted by the caller. Every error comes back through the setjmp below, and both
// outcomes free the parser's buffers.
ObjFn* compileModule(VM* vm, ObjModule* module, const char* source) {
  Parser parser;
  Parser* p = &parser;
  p->vm = vm;
  p->module = module;
  p->source = source;
  p->cur = source;
  p->tokenStart = source;
  p->line = 1;
  p->strBuf = nullptr;
  p->strLength = 0;
  p->strCapacity = 0;
  p->depth = 0;
  p->classInfo = nullptr;
  p->signatures = nullptr;
  p->signatureCount = 0;
  p->signatureCapacity = 0;
  p->semicolons = vm->config.optionalSemicolons;
  // Skip a UTF-8 byte order mark.
  if (uint8_t(p->cur[0]) == 0xEF && uint8_t(p->cur[1]) == 0xBB && uint8_t(p->cur[2]) == 0xBF) p->cur += 3;
  memset(&p->previous, 0, sizeof(Token));
  memset(&p->current, 0, sizeof(Token));

  // Variables added from here on are removed again if compilation fails.
  int variablesBefore = module->variableCount;
  Compiler* savedCompiler = vm->compiler;
  // The caller keeps `module` rooted (registered modules are roots).
  Compiler* top = static_cast<Compiler*>(reallocate(vm, nullptr, 0, sizeof(Compiler)));
  top->parser = p;
  top->parent = nullptr;
  top->fn = nullptr;
  top->numLocals = 1;
  top->locals[0] = {"", 0, 0};
  top->scopeDepth = 0;
  top->loop = nullptr;
  top->isMethod = false;
  top->isStatic = false;
  top->isInitializer = false;
  top->numSlots = 1;
  vm->compiler = top;
  // An error can longjmp past pushRoot/popRoot pairs, so the temporary root count is restored
  // afterward.
  int savedTempRoots = vm->tempRootCount;
  ObjFn* result = nullptr;

  if (setjmp(p->jump) == 0) {
    top->fn = newFn(vm, module);
    nextToken(p);
    ignoreNewlines(p);
    // Definitions are separated by newlines. A definition not followed by a newline must be the
    // last thing in the file.
    while (!match(p, T_EOF)) {
      definition(top);
      if (p->semicolons) match(p, T_SEMICOLON);
      if (!matchLine(p)) {
        consume(p, T_EOF, "Expect end of file.");
        break;
      }
    }
    emitOp(top, OP_NULL);
    emitOp(top, OP_RETURN);
    // Any variable added in this compilation that still has a first-use line was used but never
    // defined. The first one found is reported at that line, which takes the error path.
    for (int i = variablesBefore; i < module->variableCount; i++) {
      if (module->undefinedLine[i] != 0) {
        Token t;
        memset(&t, 0, sizeof t);
        t.type = T_NAME;
        t.start = module->variableNames.names[i]->chars;
        t.length = int(module->variableNames.names[i]->length);
        t.line = module->undefinedLine[i];
        errorAt(p, t, "Variable is used but not defined.");
      }
    }
    result = top->fn;
  } else {
    moduleTruncate(vm, module, variablesBefore);
  }
  vm->tempRootCount = savedTempRoots;
  vm->compiler = savedCompiler;
  // result is no longer reachable through vm->compiler, so it stays rooted while the buffers are
  // freed.
  if (result) pushRoot(vm, &result->obj);
  freeArray(vm, p->strBuf, p->strCapacity);
  freeArray(vm, p->signatures, p->signatureCapacity);
  reallocate(vm, top, sizeof(Compiler), 0);
  if (result) popRoot(vm);
  return result;
}

}  // namespace wren
