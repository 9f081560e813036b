// zorbel.lv2.ttl: the LV2 plug-in and UI URIs, and the Turtle description of the library.
//
// The URIs are the plug-in's home page, the four plug-in ID characters each printed with "%2X"
// (uppercase hexadecimal, space-padded below 0x10), then a fragment: "#mono" (1 in, 1 out),
// "#stereo" (2 in, 2 out), "#in%dout%d" otherwise, "#ui" for the UI. The Turtle text binds the
// same URI without its fragment to the prefix `vendor:`, so "vendor:mono" names exactly the URI
// that lv2_descriptor hands out: the two must agree character for character.
//
// Nothing here writes files: the bundle's build step loads the built library and asks it for the
// text through GenerateManifestFromClient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorbel/client/client.h"
#include "zorbel/core/string.h"

namespace zorbel {

// The text buffer the Turtle is built in: the framework's String (appendText and appendFormat
// come with it).
using TextBuffer = String;

// Prints the plug-in URI of one channel layout into buffer (cut to size - 1 characters).
void sprintPluginURI_IO(char* buffer, size_t size, std::string_view homepage, std::string_view uniqueID, LegalIO io);
// Prints the UI URI (fragment "#ui").
void sprintUIURI(char* buffer, size_t size, std::string_view homepage, std::string_view uniqueID);

// A Turtle string literal: the text between double quotes, with backspace, tab, line feed, form
// feed, carriage return, double quote, single quote and backslash written as \b \t \n \f \r \" \'
// and \\. may allocate
void escapeRDFString(TextBuffer& out, std::string_view text);
// An IRI reference: "<", the text without control bytes, space and "<>\"{}|^`\\", then ">".
// may allocate
void escapeRDF_IRI2(TextBuffer& out, std::string_view text);
// ", lv2:" and the LV2 plug-in class of a category; nothing for a category above 13.
void lv2PluginCategory(TextBuffer& out, PluginCategory category);

// A parameter's default as written after "lv2:default": "%g" held to at most 9 characters. A
// plain decimal that is too long is cut ("0.000123456" gives "0.0001234"); a number in
// exponent form is printed with fewer digits instead, because a cut inside its exponent
// ("1.23457e-") would not be a number and would break the whole file.
void formatPortDefault(char (&buffer)[10], double value);

// A preset's value as written after "pset:value": "%g", with ".0" added when that leaves an
// integer ("1" would be an xsd:integer, which hosts hand to their port setters as a 32-bit
// integer atom; some then read its bits as a float and set the control to 1.4e-45 instead of 1).
void formatPresetValue(char (&buffer)[32], double value);

// The port list of one plug-in variant, ending with " ." and a line feed. may allocate
void buildParamPortConfiguration(TextBuffer& out, Client& client, LegalIO io, bool hasMidiInput, bool hasMidiOutput);

// The whole Turtle description of the library: prefixes, one plug-in per legal I/O with its
// ports, the factory presets and the UI. binaryFileName is the library's file name inside the
// bundle. may allocate
void generateManifest(TextBuffer& out, Client& client, std::string_view binaryFileName);

// The body of GenerateManifestFromClient: builds a temporary client, writes its description
// into manifestBuf when it is given (never more than manifestBufLen bytes; a shorter buffer
// receives nothing) and returns the text's length. may allocate
int32_t generateManifestFromClient(char* manifestBuf, int32_t manifestBufLen, const char* binaryFileName,
                                   int32_t binaryFileNameLen);

}  // namespace zorbel
