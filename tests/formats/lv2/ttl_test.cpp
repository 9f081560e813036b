// The URIs and the Turtle text the library describes itself with.
#include "zorbel/lv2/ttl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/lv2/lv2host.h"

namespace {

// Copies exactly `length` bytes, so the buffer's text need not end in a NUL, and any NUL inside it
// stays in the string.
std::string str(const zorbel::TextBuffer& b) { return {b.data, b.length}; }

// Counts matches that overlap, because each search starts one character past the previous match.
// For example, "aa" in "aaa" counts 2.
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each URI is the homepage, then the ID written in hex, then a fragment for the layout. One in and
// one out gives "mono", two and two gives "stereo", and any other layout gives the "inNoutM" form.
TEST(LV2Turtle, PluginURIs) {
  struct Case {
    const char* homepage;
    const char* id;
    zorbel::LegalIO io;
    const char* expected;
  };
  // The last case has an empty homepage and an ID of non-printing bytes. Its URI is therefore the
  // hex text and the fragment alone.
  const Case cases[] = {
      {"https://orvaneverari.com/vokrin/", "Kz08", {1, 1}, "https://orvaneverari.com/vokrin/4B7A3038#mono"},
      {"https://orvaneverari.com/vokrin/", "Kz08", {2, 2}, "https://orvaneverari.com/vokrin/4B7A3038#stereo"},
      {"urn:x:", "Kz08", {1, 2}, "urn:x:4B7A3038#in1out2"},
      {"", "\x0F" "A\x01z", {0, 2}, " F41 17A#in0out2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char buffer[256];
    zorbel::sprintPluginURI_IO(buffer, sizeof buffer, c.homepage, c.id, c.io);
    EXPECT_STREQ(buffer, c.expected);
  }
  char ui[256];
  zorbel::sprintUIURI(ui, sizeof ui, "https://orvaneverari.com/vokrin/", "Kz08");
  EXPECT_STREQ(ui, "https://orvaneverari.com/vokrin/4B7A3038#ui");
  // A 400-character homepage is written into a 256-byte buffer. The writer stops at 255 characters
  // plus the NUL instead of running past the end.
  std::string longPage(400, 'h');
  char cut[256];
  zorbel::sprintPluginURI_IO(cut, sizeof cut, longPage, "Kz08", {1, 1});
  EXPECT_EQ(std::strlen(cut), 255u);
}

// In the quoted string form, the quote, apostrophe, backslash and the controls \n \t \r \b \f each
// get a backslash, and the UTF-8 bytes pass through unchanged. The IRI form removes the space,
// angle brackets, tab, quotes, braces, bar, caret, backtick, backslash and the control byte, keeps
// letters, dot and UTF-8 bytes, and wraps the result in angle brackets.
TEST(LV2Turtle, Escaping) {
  zorbel::TextBuffer s;
  zorbel::escapeRDFString(s, "a\"b'c\\d\ne\tf\rg\bh\fi\xC3\xA9");
  EXPECT_EQ(str(s), "\"a\\\"b\\'c\\\\d\\ne\\tf\\rg\\bh\\fi\xC3\xA9\"");
  zorbel::TextBuffer iri;
  zorbel::escapeRDF_IRI2(iri, "My <Lib>\t\"x\"{|}^`\\.so\x01\xC3\xA9");
  EXPECT_EQ(str(iri), "<MyLibx.so\xC3\xA9>");
}

// Each category comes back with a leading ", " so that it can follow "lv2:Plugin" in a type list.
// Values 10 and 13 both give InstrumentPlugin, while 14 and -1 give an empty text.
TEST(LV2Turtle, Categories) {
  const std::pair<int, const char*> cases[] = {
      {0, ", lv2:AnalyserPlugin"}, {6, ", lv2:ModulatorPlugin"}, {7, ", lv2:PitchPlugin"},
      {9, ", lv2:UtilityPlugin"},  {10, ", lv2:InstrumentPlugin"}, {13, ", lv2:InstrumentPlugin"},
      {14, ""},                    {-1, ""},
  };
  for (auto [category, expected] : cases) {
    SCOPED_TRACE(category);
    zorbel::TextBuffer s;
    zorbel::lv2PluginCategory(s, zorbel::PluginCategory(category));
    EXPECT_EQ(str(s), expected);
  }
}

// The 10-byte buffer holds at most nine characters plus the NUL. Cutting an exponent form at nine
// characters could end the text in "e" or "-". For example, 1.23456789e-5 would become
// "1.23457e-", so fewer digits are used instead ("1.235e-05"). Each result must also be read whole
// by strtod.
TEST(LV2Turtle, PortDefaultsStayValidNumbers) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {0.000123456, "0.0001234"},  // a plain decimal is cut to nine characters
      {0.0, "0"},
      {1.0, "1"},
      {0.123456789, "0.123457"},
      {1.23456789e-5, "1.235e-05"},  // too long: fewer digits, never "1.23457e-"
      {1e-5, "1e-05"},
      {-3.3e-7, "-3.3e-07"},
      {-1.23456789e-100, "-1.2e-100"},
  };
  for (auto [value, expected] : cases) {
    SCOPED_TRACE(expected);
    char buffer[10];
    zorbel::formatPortDefault(buffer, value);
    std::string got = buffer;
    EXPECT_EQ(got, expected);
    char* end = nullptr;
    std::strtod(buffer, &end);
    EXPECT_EQ(*end, 0) << "the whole text reads as a number: " << got;
    EXPECT_NE(got.back(), 'e');
    EXPECT_NE(got.back(), '-');
  }
}

// Unlike port defaults, whole numbers keep a ".0" ("1.0", "-3.0"), so every value reads as a
// decimal. Very small values still use the exponent form.
TEST(LV2Turtle, PresetValuesAreAlwaysDecimals) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {0.0, "0.0"}, {0.5, "0.5"}, {0.123456789, "0.123457"}, {2e-7, "2e-07"}, {-3.0, "-3.0"},
  };
  for (auto [value, expected] : cases) {
    SCOPED_TRACE(expected);
    char buffer[32];
    zorbel::formatPresetValue(buffer, value);
    EXPECT_STREQ(buffer, expected);
  }
}

// A text made for a client whose layout and strings the test chooses.
class DescribedClient : public zbtest::StandInClient {
 public:
  // The name, GUI flag and category are set over what the base client was given. Parameter 1 is
  // marked non-automatable only when at least two parameters exist. The manifest test counts that
  // mark once per layout.
  explicit DescribedClient(lv2test::FakeClientOptions o, const char* name, zorbel::PluginCategory category)
      : StandInClient(o.standIn()) {
    pluginInfo.pluginName = name;
    pluginInfo.hasGUI = true;
    pluginInfo.category = category;
    if (numParameters() > 1) parameter(1)->nonAutomatable();
  }
};

// Two layouts give two plug-in entries, vendor:in1out2 and vendor:in1out0. The library name comes
// out as <libx.so> through IRI escaping, and category 20 adds nothing after lv2:Plugin. With no
// MIDI input there is no MidiEvent support and no rsz prefix.
TEST(LV2Turtle, ManifestOfAChosenLayout) {
  DescribedClient client({.ios = {{1, 2}, {1, 0}}, .numParams = 2, .receivesMIDI = false},
                         "Say \"hi\"\n", zorbel::PluginCategory(20));
  zorbel::TextBuffer text;
  zorbel::generateManifest(text, client, "lib <x>.so");
  std::string t = str(text);
  // The vendor prefix is the homepage plus the hex ID, the same text sprintPluginURI_IO writes
  // before its fragment.
  EXPECT_NE(t.find("@prefix vendor: <urn:test:466B3031#>.\n\n"), std::string::npos);
  EXPECT_NE(t.find("vendor:in1out2\n    a lv2:Plugin, doap:Project ;\n    lv2:binary <libx.so> ;\n"), std::string::npos);
  EXPECT_NE(t.find("doap:name \"Say \\\"hi\\\"\\n\" ;"), std::string::npos);
  EXPECT_NE(t.find("ui:ui vendor:ui;\n"), std::string::npos);
  // The spelling "NonAutomable" is matched as the output has it.
  EXPECT_EQ(countOf(t, "NonAutomable"), 2u) << "parameter 1 of each variant";
  EXPECT_EQ(countOf(t, "atom:supports <http://lv2plug.in/ns/ext/midi#MidiEvent>"), 0u);
  EXPECT_EQ(countOf(t, "@prefix rsz:"), 0u);
  // 1 in, 0 out: no latency port; the event input follows the input directly.
  size_t second = t.find("vendor:in1out0\n");
  ASSERT_NE(second, std::string::npos);
  // The variant's text runs from its subject up to the first " .\n" after it, which ends that
  // plug-in's description.
  std::string variant = t.substr(second, t.find(" .\n", second) - second);
  EXPECT_EQ(countOf(variant, "lv2:latency"), 0u);
  EXPECT_NE(variant.find("lv2:index 3;\n        lv2:symbol \"lv2_events_in\""), std::string::npos);
  EXPECT_NE(variant.find("lv2:symbol \"input_2\" ;\n        lv2:name \"Input2\" ;"), std::string::npos);
  EXPECT_NE(t.find("vendor:ui\n    a ui:X11UI;\n"), std::string::npos);
  // The UI's idle call is where the editor's gestures reach the host: a host must offer it.
  EXPECT_NE(t.find("ui:touch ;\n    lv2:extensionData ui:idleInterface ;\n"), std::string::npos);
  // The plug-in entries require options and urid:map, and the UI additionally requires the idle
  // interface.
  EXPECT_NE(t.find("    lv2:requiredFeature opts:options ,\n                        urid:map ,\n"
                   "                        ui:idleInterface ,\n"),
            std::string::npos);
  // Exactly one match: both variants share a single UI description.
  EXPECT_EQ(countOf(t,
                    "lv2:optionalFeature ui:noUserResize ,\n                        ui:resize ,\n"
                    "                        ui:touch ;\n"),
            1u);
  EXPECT_NE(t.find("    ui:binary <libx.so> .\n"), std::string::npos);
}

// A client that sends MIDI gets the rsz prefix and an event output port whose buffer asks for at
// least 2048 bytes.
TEST(LV2Turtle, ManifestWithMidiOutput) {
  DescribedClient client({.ios = {{2, 2}}, .numParams = 1, .sendsMIDI = true}, "M", zorbel::PluginCategory(0));
  zorbel::TextBuffer text;
  zorbel::generateManifest(text, client, "m.so");
  std::string t = str(text);
  EXPECT_EQ(countOf(t, "@prefix rsz:"), 1u);
  EXPECT_NE(t.find("lv2:index 7;\n        lv2:symbol \"lv2_events_out\" ;"), std::string::npos);
  EXPECT_NE(t.find("rsz:minimumSize 2048 ;\n    ] .\n"), std::string::npos);
}

TEST(LV2Turtle, ThePluginsOwnDescription) {
  // A first call with a null buffer and size 0 returns the length needed. The second call must
  // fill exactly that many bytes. The 16 '#' after the text show any write past the length.
  int32_t length = zorbel::generateManifestFromClient(nullptr, 0, "Vokrin.so", 9);
  ASSERT_GT(length, 0);
  std::string text(size_t(length) + 16, '#');
  EXPECT_EQ(zorbel::generateManifestFromClient(text.data(), length, "Vokrin.so", 9), length);
  EXPECT_EQ(text.substr(size_t(length)), std::string(16, '#')) << "nothing beyond the length";
  // The padding is trimmed so that the searches below see only the generated text.
  text.resize(size_t(length));

  // A buffer too short for the text receives nothing.
  std::string shortBuffer(size_t(length) - 1, '#');
  // A buffer one byte short is left as it was, but the full length is still returned, so a caller
  // can size a buffer and try again.
  EXPECT_EQ(zorbel::generateManifestFromClient(shortBuffer.data(), length - 1, "Vokrin.so", 9), length);
  EXPECT_EQ(shortBuffer, std::string(size_t(length) - 1, '#'));

  EXPECT_EQ(countOf(text, "@prefix "), 12u) << "eleven standard prefixes and vendor:";
  EXPECT_NE(text.find("@prefix vendor: <https://orvaneverari.com/vokrin/4B7A3038#>."), std::string::npos);
  EXPECT_NE(text.find("vendor:mono\n    a lv2:Plugin, lv2:PitchPlugin, doap:Project ;\n    lv2:binary <Vokrin.so> ;"),
            std::string::npos);
  // 130 control inputs are 65 parameters in each of the two variants, mono and stereo.
  EXPECT_EQ(countOf(text, "a lv2:InputPort , lv2:ControlPort ;"), 130u);
  // Indices 68 and 70 are the event inputs of the two variants. They are two apart because the
  // stereo layout has one more input and one more output.
  EXPECT_NE(text.find("lv2:index 68;\n        lv2:symbol \"lv2_events_in\""), std::string::npos);
  EXPECT_NE(text.find("lv2:index 69;\n        lv2:designation lv2:latency ;"), std::string::npos);
  EXPECT_NE(text.find("lv2:index 70;\n        lv2:symbol \"lv2_events_in\""), std::string::npos);
  EXPECT_NE(text.find("lv2:symbol \"input_66\" ;"), std::string::npos);
  EXPECT_NE(text.find("lv2:symbol \"output_1\" ;"), std::string::npos);
  // Twelve presets, named preset0 upward. The last one checked is preset11.
  EXPECT_EQ(countOf(text, "a pset:Preset ;"), 12u);
  EXPECT_NE(text.find("vendor:preset11\n"), std::string::npos);
  EXPECT_NE(text.find("rdfs:label \"Hard Tune\" ;"), std::string::npos);
  EXPECT_EQ(countOf(text, "lv2:appliesTo vendor:mono , vendor:stereo . \n"), 12u);
  // Each preset lists one value per parameter: 12 × 65.
  EXPECT_EQ(countOf(text, "pset:value "), 12u * 65u);
  // Preset values go through the decimal form, so a bare "1" never appears but "1.0" does.
  EXPECT_EQ(countOf(text, "pset:value 1 \n"), 0u);
  EXPECT_GT(countOf(text, "pset:value 1.0 \n"), 12u);
  EXPECT_NE(text.find("<http://lv2plug.in/ns/ext/instance-access> ;\n    ui:binary <Vokrin.so> .\n"), std::string::npos);
}

}  // namespace
