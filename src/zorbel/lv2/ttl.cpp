/*
 * Builds the Turtle text that describes the library's LV2 plug-ins, and prints the plug-in and UI
 * URIs. generateManifestFromClient creates a client and hands it to generateManifest.
 * generateManifest writes the prefixes, then one plug-in subject per legal I/O whose port list
 * comes from buildParamPortConfiguration, then one pset:Preset per preset in the bank, then the UI
 * subject. Text fields pass through escapeRDFString or escapeRDF_IRI2, and numbers pass through
 * formatPortDefault or formatPresetValue, so each stays valid Turtle. The namespace bound to
 * vendor: is built with the same "%2X" codes as sprintPluginURI_IO, so a name such as vendor:mono
 * matches the printed URI.
 */
#include "zorbel/lv2/ttl.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zorbel {

namespace {

// The port property that marks a parameter the host must not automate. It belongs to an
// extension vocabulary outside LV2 itself, understood by the hosts that support it.
constexpr const char* kNonAutomableIRI = "http://kxstudio.sf.net/ns/lv2ext/props#NonAutomable";

// First four characters of the plug-in ID as unsigned codes (missing ones read as 0).
void uniqueIDCodes(std::string_view id, unsigned codes[4]) {
  // The cast to unsigned char keeps bytes above 0x7F positive, so byte 0xC3 gives 195 rather than
  // a negative code. An ID "ab" gives {0x61, 0x62, 0, 0}, and each zero prints as " 0" under
  // "%2X".
  for (size_t i = 0; i < 4; ++i) codes[i] = i < id.size() ? static_cast<unsigned char>(id[i]) : 0u;
}

// The three cases mirror the fragments of sprintPluginURI_IO. For example, 2 in and 1 out gives
// vendor:in2out1, which names the same URI as the fragment #in2out1.
void appendVariantName(TextBuffer& out, LegalIO io) {
  if (io.numInputs == 1 && io.numOutputs == 1)
    appendText(out, "vendor:mono");
  else if (io.numInputs == 2 && io.numOutputs == 2)
    appendText(out, "vendor:stereo");
  else
    appendFormat(out, "vendor:in%dout%d", io.numInputs, io.numOutputs);
}

// Indents with spaces and ends the line with a line feed, so callers pass only the bare text.
void appendLine(TextBuffer& out, int indent, std::string_view text) {
  for (int i = 0; i < indent; ++i) out.append(' ');
  appendText(out, text);
  out.append('\n');
}

void appendIndent(TextBuffer& out, int indent) {
  for (int i = 0; i < indent; ++i) out.append(' ');
}

// A view of the buffer's own characters (data and length). No terminating zero is read or needed.
std::string_view view(const TextBuffer& text) { return {text.data, text.length}; }

}  // namespace

// The home page is printed with %.*s, so it needs no terminating zero. snprintf cuts the result to
// size - 1 characters and still terminates it when size is above 0.
void sprintPluginURI_IO(char* buffer, size_t size, std::string_view homepage, std::string_view uniqueID, LegalIO io) {
  unsigned c[4];
  uniqueIDCodes(uniqueID, c);
  // Cast to int because the precision that %.*s reads must be an int.
  int pageLength = static_cast<int>(homepage.size());
  if (io.numInputs == 1 && io.numOutputs == 1)
    std::snprintf(buffer, size, "%.*s%2X%2X%2X%2X#mono", pageLength, homepage.data(), c[0], c[1], c[2], c[3]);
  else if (io.numInputs == 2 && io.numOutputs == 2)
    std::snprintf(buffer, size, "%.*s%2X%2X%2X%2X#stereo", pageLength, homepage.data(), c[0], c[1], c[2], c[3]);
  else
    std::snprintf(buffer, size, "%.*s%2X%2X%2X%2X#in%dout%d", pageLength, homepage.data(), c[0], c[1], c[2], c[3],
                  io.numInputs, io.numOutputs);
}

// Same layout as the plug-in URIs, with the fixed fragment "#ui" in place of the channel layout.
void sprintUIURI(char* buffer, size_t size, std::string_view homepage, std::string_view uniqueID) {
  unsigned c[4];
  uniqueIDCodes(uniqueID, c);
  std::snprintf(buffer, size, "%.*s%2X%2X%2X%2X#ui", static_cast<int>(homepage.size()), homepage.data(), c[0], c[1],
                c[2], c[3]);
}

// Each listed character becomes one two-character escape. Any other byte is copied as it is,
// including other control bytes and UTF-8 sequences. Example: He said "hi" becomes "He said
// \"hi\"", surrounding quotes included.
void escapeRDFString(TextBuffer& out, std::string_view text) {
  out.append('"');
  for (char c : text) {
    char escaped = 0;
    switch (c) {
      case '\b': escaped = 'b'; break;
      case '\t': escaped = 't'; break;
      case '\n': escaped = 'n'; break;
      case '\f': escaped = 'f'; break;
      case '\r': escaped = 'r'; break;
      case '"': escaped = '"'; break;
      case '\'': escaped = '\''; break;
      case '\\': escaped = '\\'; break;
      default: break;
    }
    if (escaped != 0) {
      out.append('\\');
      out.append(escaped);
    } else {
      out.append(c);
    }
  }
  out.append('"');
}

// Forbidden bytes are dropped rather than escaped, so "my lib.so" becomes <mylib.so>. Bytes above
// 0x7F pass, because the test uses the unsigned value.
void escapeRDF_IRI2(TextBuffer& out, std::string_view text) {
  out.append('<');
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // strchr would match the string's own terminator for c == 0, but a zero byte is already
    // dropped by the u <= 0x20 test.
    if (u <= 0x20 || std::strchr("\"<>\\^`{|}", c) != nullptr) continue;
    out.append(c);
  }
  out.append('>');
}

// The table is indexed by the category's integer value, and entries 10 to 13 all give
// InstrumentPlugin. A value outside 0..13 writes nothing, so the subject then carries only
// lv2:Plugin and doap:Project.
void lv2PluginCategory(TextBuffer& out, PluginCategory category) {
  static constexpr const char* kClasses[] = {
      "AnalyserPlugin", "DelayPlugin",     "DistortionPlugin", "DynamicsPlugin",  "EQPlugin",
      "SpatialPlugin",  "ModulatorPlugin", "PitchPlugin",      "ReverbPlugin",    "UtilityPlugin",
      "InstrumentPlugin", "InstrumentPlugin", "InstrumentPlugin", "InstrumentPlugin"};
  int32_t n = static_cast<int32_t>(category);
  if (n < 0 || n > 13) return;
  appendText(out, ", lv2:");
  appendText(out, kClasses[n]);
}

void formatPortDefault(char (&buffer)[10], double value) {
  // Normalized values are finite; anything else would not be a Turtle number.
  if (!std::isfinite(value)) value = 0.0;
  char full[32];
  int n = std::snprintf(full, sizeof full, "%g", value);
  // Only an exponent form that does not fit is printed again, with precision falling from 5 toward
  // 1 until it takes at most 9 characters. Example: 1.23457e-05 (11 characters) gives 1.2346e-05
  // at precision 5 (10), then 1.235e-05 at precision 4 (9), where the loop stops.
  if (n >= int(sizeof buffer) && std::strchr(full, 'e') != nullptr) {
    for (int precision = 5; precision >= 1; --precision) {
      if (std::snprintf(full, sizeof full, "%.*g", precision, value) < int(sizeof buffer)) break;
    }
  }
  // At most 9 characters and the terminating zero.
  size_t length = std::min(std::strlen(full), sizeof buffer - 1);
  std::memcpy(buffer, full, length);
  buffer[length] = 0;
}

// "%g" of 3 gives "3", so ".0" and its terminating zero are copied after it, giving "3.0". Texts
// such as "0.5" or "1e+06" already hold '.' or 'e' and are left alone. The test n + 2 < 32 keeps
// room for the two characters and the zero.
void formatPresetValue(char (&buffer)[32], double value) {
  if (!std::isfinite(value)) value = 0.0;
  int n = std::snprintf(buffer, sizeof buffer, "%g", value);
  if (n > 0 && n + 2 < int(sizeof buffer) && std::strpbrk(buffer, ".e") == nullptr) std::memcpy(buffer + n, ".0", 3);
}

// Ports are numbered by the running counter k in this order: one control input per parameter, the
// audio inputs, the audio outputs, a latency output when there are outputs, the event input, then
// the MIDI output when requested. With 3 parameters and stereo I/O the indices are 0-2, 3-4, 5-6,
// 7 for latency and 8 for events. Every block but the last ends with "] ,".
void buildParamPortConfiguration(TextBuffer& out, Client& client, LegalIO io, bool hasMidiInput, bool hasMidiOutput) {
  const int numParams = client.numParameters();
  const int inputs = io.numInputs;
  const int outputs = io.numOutputs;
  int k = 0;
  appendLine(out, 4, "lv2:port");
  for (int i = 0; i < numParams; ++i, ++k) {
    Parameter* p = client.parameter(i);
    appendLine(out, 4, "[");
    appendLine(out, 8, "a lv2:InputPort , lv2:ControlPort ;");
    appendIndent(out, 8);
    appendFormat(out, "lv2:index %d ;\n", k);
    appendIndent(out, 8);
    // Parameter symbols p0, p1, ... are the same symbols the preset section addresses, where
    // preset value i sets port "p" followed by i.
    appendFormat(out, "lv2:symbol \"p%d\" ;\n", i);
    appendIndent(out, 8);
    appendText(out, "lv2:name ");
    escapeRDFString(out, p->name());
    appendText(out, " ;\n");
    char value[10];
    // The default is the normalized value, in the same 0 to 1 range the port declares just below.
    formatPortDefault(value, p->getNormalized());
    appendIndent(out, 8);
    appendFormat(out, "lv2:default %s ;\n", value);
    appendLine(out, 8, "lv2:minimum 0.0 ;");
    appendLine(out, 8, "lv2:maximum 1.0 ;");
    // Only parameters that refuse automation get the extra port property.
    if (!p->isAutomatable()) {
      appendIndent(out, 8);
      appendFormat(out, "lv2:portProperty <%s> ;\n", kNonAutomableIRI);
    }
    appendLine(out, 4, "] ,");
  }
  for (int j = 0; j < inputs; ++j, ++k) {
    appendLine(out, 4, "[");
    appendLine(out, 8, "a lv2:AudioPort , lv2:InputPort ;");
    appendIndent(out, 8);
    appendFormat(out, "lv2:index %d;\n", k);
    appendIndent(out, 8);
    // Input symbols and names are numbered from numParams, while outputs start at 0. With 2
    // parameters, stereo gives input_2 and input_3 but output_0 and output_1.
    appendFormat(out, "lv2:symbol \"input_%d\" ;\n", numParams + j);
    appendIndent(out, 8);
    appendFormat(out, "lv2:name \"Input%d\" ;\n", numParams + j);
    appendLine(out, 4, "] ,");
  }
  for (int j = 0; j < outputs; ++j, ++k) {
    appendLine(out, 4, "[");
    appendLine(out, 8, "a lv2:AudioPort , lv2:OutputPort ;");
    appendIndent(out, 8);
    appendFormat(out, "lv2:index %d;\n", k);
    appendIndent(out, 8);
    appendFormat(out, "lv2:symbol \"output_%d\" ;\n", j);
    appendIndent(out, 8);
    appendFormat(out, "lv2:name \"Output%d\" ;\n", j);
    appendLine(out, 4, "] ,");
  }
  // The latency port is written only when there is at least one audio output.
  if (outputs > 0) {
    appendLine(out, 4, "[");
    appendLine(out, 8, "a lv2:ControlPort , lv2:OutputPort ;");
    appendIndent(out, 8);
    appendFormat(out, "lv2:index %d;\n", k++);
    appendLine(out, 8, "lv2:designation lv2:latency ;");
    appendLine(out, 8, "lv2:symbol \"latency\" ;");
    appendLine(out, 8, "lv2:name \"Latency\" ;");
    appendLine(out, 8, "lv2:portProperty lv2:reportsLatency, lv2:connectionOptional, pprops:notOnGUI ;");
    appendLine(out, 4, "] ,");
  }
  // The event input is always written. It carries time positions, and MIDI events only when
  // hasMidiInput is set.
  appendLine(out, 4, "[");
  appendLine(out, 8, "a lv2:InputPort, atom:AtomPort ;");
  appendLine(out, 8, "atom:bufferType atom:Sequence ;");
  appendLine(out, 8, "lv2:portProperty lv2:connectionOptional ;");
  if (hasMidiInput) appendLine(out, 8, "atom:supports <" LV2_MIDI__MidiEvent "> ;");
  appendLine(out, 8, "atom:supports <" LV2_TIME__Position "> ;");
  appendLine(out, 8, "lv2:designation lv2:control ;");
  appendIndent(out, 8);
  appendFormat(out, "lv2:index %d;\n", k++);
  appendLine(out, 8, "lv2:symbol \"lv2_events_in\" ;");
  // There is no " ;" after the last property, because the closing "]" follows it.
  appendLine(out, 8, "lv2:name \"Events Input\"");
  appendIndent(out, 4);
  appendText(out, "]");
  // The " ," separator is written only when another block follows, so the list closes with " ."
  // straight after the last "]".
  if (hasMidiOutput) {
    appendText(out, " ,\n");
    appendLine(out, 4, "[");
    appendLine(out, 8, "a lv2:OutputPort, atom:AtomPort ;");
    appendLine(out, 8, "atom:bufferType atom:Sequence ;");
    appendLine(out, 8, "lv2:portProperty lv2:connectionOptional ;");
    appendLine(out, 8, "atom:supports <" LV2_MIDI__MidiEvent "> ;");
    appendLine(out, 8, "lv2:designation lv2:control ;");
    appendIndent(out, 8);
    appendFormat(out, "lv2:index %d;\n", k++);
    appendLine(out, 8, "lv2:symbol \"lv2_events_out\" ;");
    appendLine(out, 8, "lv2:name \"Events Output\" ;");
    appendLine(out, 8, "rsz:minimumSize 2048 ;");
    appendIndent(out, 4);
    appendText(out, "]");
  }
  appendText(out, " .\n");
}

// ns is the home page, the four codes and "#": the URI of sprintPluginURI_IO without its fragment.
// snprintf cuts it to 255 characters.
void generateManifest(TextBuffer& out, Client& client, std::string_view binaryFileName) {
  const PluginInfo& info = client.pluginInfo;
  unsigned c[4];
  uniqueIDCodes(info.pluginUniqueID, c);
  char ns[256];
  std::snprintf(ns, sizeof ns, "%.*s%2X%2X%2X%2X#", static_cast<int>(info.pluginHomepage.size()),
                info.pluginHomepage.data(), c[0], c[1], c[2], c[3]);
  // Each text field is escaped once into its own buffer and then pasted into every variant.
  TextBuffer nsIRI, binaryIRI, pluginName, vendorName, category;
  escapeRDF_IRI2(nsIRI, ns);
  escapeRDF_IRI2(binaryIRI, binaryFileName);
  escapeRDFString(pluginName, info.pluginName);
  escapeRDFString(vendorName, info.vendorName);
  lv2PluginCategory(category, info.category);

  appendLine(out, 0, "@prefix lv2: <" LV2_CORE_PREFIX ">.");
  appendLine(out, 0, "@prefix atom: <" LV2_ATOM_PREFIX ">.");
  appendLine(out, 0, "@prefix doap: <http://usefulinc.com/ns/doap#>.");
  appendLine(out, 0, "@prefix foaf: <http://xmlns.com/foaf/0.1/>.");
  appendLine(out, 0, "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>.");
  appendLine(out, 0, "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#>.");
  appendLine(out, 0, "@prefix urid: <" LV2_URID_PREFIX ">.");
  appendLine(out, 0, "@prefix ui: <" LV2_UI_PREFIX ">.");
  appendLine(out, 0, "@prefix pset: <" LV2_PRESETS_PREFIX ">.");
  appendLine(out, 0, "@prefix opts: <" LV2_OPTIONS_PREFIX ">.");
  // The rsz prefix is declared only with sendsMIDI, the same flag that makes
  // buildParamPortConfiguration write the MIDI output and its rsz:minimumSize.
  if (info.sendsMIDI) appendLine(out, 0, "@prefix rsz: <" LV2_RESIZE_PORT_PREFIX ">.");
  appendLine(out, 0, "@prefix pprops: <" LV2_PORT_PROPS_PREFIX ">.");
  appendText(out, "@prefix vendor: ");
  appendText(out, view(nsIRI));
  appendText(out, ".\n\n");

  // Each variant gets its own subject with the same category, binary, name, maintainer and UI, but
  // its own port list.
  for (const LegalIO& io : client.legalIOs) {
    appendVariantName(out, io);
    out.append('\n');
    // Also a doap:Project: the DOAP name and maintainer below are properties of projects, and a
    // validator that checks domains reports them as errors on a subject that is only a plug-in.
    appendIndent(out, 4);
    appendText(out, "a lv2:Plugin");
    appendText(out, view(category));
    appendText(out, ", doap:Project ;\n");
    appendIndent(out, 4);
    appendText(out, "lv2:binary ");
    appendText(out, view(binaryIRI));
    appendText(out, " ;\n");
    appendIndent(out, 4);
    appendText(out, "doap:name ");
    appendText(out, view(pluginName));
    appendText(out, " ;\n");
    appendIndent(out, 4);
    appendText(out, "doap:maintainer [ foaf:name ");
    appendText(out, view(vendorName));
    appendText(out, " ] ;\n");
    appendLine(out, 4, "lv2:requiredFeature opts:options ,");
    appendLine(out, 24, "urid:map ;");
    // This reference is written only under hasGUI, the same condition under which the vendor:ui
    // subject is written at the end.
    if (info.hasGUI) appendLine(out, 4, "ui:ui vendor:ui;");
    buildParamPortConfiguration(out, client, io, info.receivesMIDI, info.sendsMIDI);
  }

  // Without a bank no preset is written.
  PresetBank* bank = client.presetBank.get();
  int numPresets = bank != nullptr ? bank->numPresets() : 0;
  // Each preset sets port pN to the preset's value N, one bracketed port per value. Every variant
  // is listed in lv2:appliesTo, so one preset subject serves all channel layouts.
  for (int p = 0; p < numPresets; ++p) {
    Preset* preset = bank->preset(p);
    out.append('\n');
    appendFormat(out, "vendor:preset%d\n", p);
    appendLine(out, 8, "a pset:Preset ;");
    appendIndent(out, 8);
    appendText(out, "rdfs:label ");
    escapeRDFString(out, preset->name());
    appendText(out, " ;\n");
    appendLine(out, 8, "lv2:port [");
    size_t count = preset->normalizedValues.length;
    for (size_t i = 0; i < count; ++i) {
      char value[32];
      formatPresetValue(value, double(preset->normalizedValues[i]));
      appendIndent(out, 12);
      appendFormat(out, "lv2:symbol \"p%zu\"; pset:value %s \n", i, value);
      // "] , [" separates one port from the next, and "] ;" follows the last.
      appendLine(out, 8, i + 1 < count ? "] , [" : "] ;");
    }
    appendIndent(out, 8);
    appendText(out, "lv2:appliesTo ");
    // The variants are listed in legalIOs order, separated by " , ", using the same names as their
    // subjects above.
    for (size_t i = 0; i < client.legalIOs.length; ++i) {
      if (i > 0) appendText(out, " , ");
      appendVariantName(out, client.legalIOs[i]);
    }
    appendText(out, " . \n");
  }

  // The UI subject names the same binary as the plug-ins.
  if (info.hasGUI) {
    out.append('\n');
    appendLine(out, 0, "vendor:ui");
    appendLine(out, 4, "a ui:X11UI;");
    appendLine(out, 4, "lv2:optionalFeature ui:noUserResize ,");
    appendLine(out, 24, "ui:resize ,");
    appendLine(out, 24, "ui:touch ;");
    appendLine(out, 4, "lv2:extensionData ui:idleInterface ;");
    // The editor's edits reach the host only through the idle call.
    appendLine(out, 4, "lv2:requiredFeature opts:options ,");
    appendLine(out, 24, "urid:map ,");
    appendLine(out, 24, "ui:idleInterface ,");
    appendLine(out, 24, "<" LV2_INSTANCE_ACCESS_URI "> ;");
    appendIndent(out, 4);
    appendText(out, "ui:binary ");
    appendText(out, view(binaryIRI));
    appendText(out, " .\n");
  }
}

// The text's length is returned whether or not it was copied, so a null or short buffer still
// learns the size needed. No terminating zero is written. A null name, or a length of zero or
// less, gives an empty view, which escapeRDF_IRI2 writes as <>.
int32_t generateManifestFromClient(char* manifestBuf, int32_t manifestBufLen, const char* binaryFileName,
                                   int32_t binaryFileNameLen) {
  Owned<Client> client(createClientInstance());
  TextBuffer text;
  std::string_view name;
  if (binaryFileName != nullptr && binaryFileNameLen > 0) name = {binaryFileName, size_t(binaryFileNameLen)};
  generateManifest(text, *client, name);
  int32_t length = static_cast<int32_t>(text.length);
  if (manifestBuf != nullptr && manifestBufLen >= length) std::memcpy(manifestBuf, text.data, text.length);
  return length;
}

}  // namespace zorbel
