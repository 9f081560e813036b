// The description the host records: the plug-in's own against the golden list, and stand-in
// plug-ins for names, categories, layouts and the host's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/aax/harness.h"
#include "zorbel/aax/describe.h"

namespace zbtest {
namespace {

using zbaax::Kind;

TEST(AAXDescription, ThePlugInAsTheGoldenList) {
  zbaax::Host host;
  IACFPluginDefinition* definition = nullptr;
  ASSERT_EQ(ACFRegisterPlugin(host.unknown(), &definition), ACF_OK);
  // Releasing the definition returns the reference the host got from the query. Without it,
  // heldReferences below would still report the collection.
  definition->Release();
  EXPECT_EQ(host.calls, zbaax::vokrinDescription());
  // Two process procedures are recorded, but only the first is compared with the client's
  // processProc.
  EXPECT_EQ(host.processProcs.size(), 2u);
  EXPECT_EQ(host.processProcs[0], reinterpret_cast<void*>(&zorbel::AAXClient::processProc));
  // Creation procedure 0 makes the effect-parameters object and procedure 1 makes the editor
  // object.
  EXPECT_EQ(host.creationProcs[0], reinterpret_cast<void*>(&zorbel::createEffectParametersObject));
  EXPECT_EQ(host.creationProcs[1], reinterpret_cast<void*>(&zorbel::createEffectGUIObject));
  // An empty string means every object the host handed out has had all its references given back.
  EXPECT_EQ(host.heldReferences(), "");
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(host.problems.empty()) << host.problems.front();

  // The declared latency is the client's at the usual rates.
  zorbel::Owned<zorbel::Client> client(zorbel::createClientInstance());
  // The same value must come out at both rates, because the description declares one latency
  // constant for every rate.
  EXPECT_EQ(client->latencySamples(44100.0), zorbel::kAAXDescribedLatency);
  EXPECT_EQ(client->latencySamples(48000.0), zorbel::kAAXDescribedLatency);
}

// Describes a stand-in into a fresh collection; the host keeps the record.
AAX_Result describeStandIn(zbaax::Host& host, StandInClient& client) {
  // The collection wraps the host's unknown, and describeEffect's result is passed straight back
  // to the test.
  AAX_VCollection collection(host.unknown());
  return zorbel::describeEffect(collection, client);
}

// In these cases AddName gains a 31-character short form only past 31 characters, and
// AddPackageName gains a 16-character short form only past 16. For example, 17 characters give one
// name and two package names.
TEST(AAXDescription, LongNamesGetAShortForm) {
  const std::string name31(31, 'n');
  const std::string name32 = std::string(31, 'n') + "X";
  const std::string name16(16, 'p');
  const std::string name17 = std::string(16, 'p') + "Y";
  struct Case {
    // The reference binds to the strings declared above, which outlive the cases array.
    const std::string& name;
    std::vector<std::string> names;
    std::vector<std::string> packageNames;
  } cases[] = {
      {name16, {name16}, {name16}},
      {name17, {name17}, {name17, name16}},
      {name31, {name31}, {name31, name31.substr(0, 16)}},
      {name32, {name32, name31}, {name32, name32.substr(0, 16)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOptions options;
    options.pluginName = c.name;
    StandInClient client(options);
    zbaax::Host host;
    EXPECT_EQ(describeStandIn(host, client), AAX_SUCCESS);
    std::vector<std::string> names, packageNames;
    for (const std::string& call : host.calls) {
      // Each call is recorded as X.AddName("text"). For example, in E.AddName("ab") open is 9, so
      // substr(11, 15 - 9 - 4 = 2) gives "ab": the opening (" and the closing ") are dropped.
      size_t open = call.find("(\"");
      if (call.find(".AddName(") != std::string::npos) names.push_back(call.substr(open + 2, call.size() - open - 4));
      if (call.find(".AddPackageName(") != std::string::npos)
        packageNames.push_back(call.substr(open + 2, call.size() - open - 4));
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(packageNames, c.packageNames);
  }
}

// Each of the 14 categories must produce exactly one AddCategory call carrying its table value.
// For example, category 3 gives "0x00000002".
TEST(AAXDescription, CategoryBitsAndStemFormats) {
  const uint32_t bits[] = {0x2000, 0x10, 0x40, 0x2, 0x1, 0x200, 0x20, 0x4, 0x8, 0x2000, 0x800, 0x800, 0x800, 0x800};
  for (int category = 0; category < 14; ++category) {
    SCOPED_TRACE(category);
    StandInClient client;
    // The cast assumes the enumerators run from 0 to 13 in table order.
    client.pluginInfo.category = zorbel::PluginCategory(category);
    zbaax::Host host;
    // The result is ignored here; only the recorded category call is checked.
    describeStandIn(host, client);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "EffectDescriptor1.AddCategory(0x%08X)", bits[category]);
    EXPECT_EQ(host.count(expected), 1u);
  }
  const uint32_t stems[] = {0xFF9C0000, 0x00000001, 0x00010002, 0x00020003, 0x00040004,
                            0x00050005, 0x00060006, 0x00080007, 0x000C0008, 0xFF9C0000};
  // Channel counts 0 through 9 map to the stems table. Counts 0 and 9 give the same value, which
  // the layout below relies on.
  for (int channels = 0; channels <= 9; ++channels)
    EXPECT_EQ(zorbel::aaxStemFormat(channels), stems[channels]) << channels;

  // A layout of 9 inputs and 9 outputs is described with the stem format for none.
  StandInOptions options;
  // Each pair is a count of inputs and a count of outputs.
  options.ios = {{9, 9}};
  StandInClient client(options);
  zbaax::Host host;
  describeStandIn(host, client);
  // Both property IDs 51 and 52 take the value for none, each exactly once.
  EXPECT_EQ(host.count("PropertyMap1.AddProperty(51, 0xFF9C0000)"), 1u);
  EXPECT_EQ(host.count("PropertyMap1.AddProperty(52, 0xFF9C0000)"), 1u);
}

TEST(AAXDescription, MIDIFieldsAndTheEditorProcedureFollowThePlugIn) {
  StandInOptions options;
  options.ios = {{2, 2}};
  options.sendsMIDI = true;  // and receives none
  options.hasGUI = false;
  StandInClient client(options);
  zbaax::Host host;
  EXPECT_EQ(describeStandIn(host, client), AAX_SUCCESS);
  EXPECT_EQ(host.count("ComponentDescriptor1.AddPrivateData(3, 4, 0)"), 1u);
  EXPECT_EQ(host.count("ComponentDescriptor1.AddMIDINode(4, 1, \"OutputMIDI\", 0xFFFF)"), 1u);
  // With hasGUI false, only the procedure in slot 0 is added. Slot 1, the editor's, gets nothing.
  EXPECT_EQ(host.count("AddProcPtr(proc, 0)"), 1u);
  EXPECT_EQ(host.count("AddProcPtr(proc, 1)"), 0u);
  EXPECT_EQ(host.count("create ComponentDescriptor"), 1u);
  EXPECT_EQ(host.count("AddEffect(\"\", EffectDescriptor1)"), 1u);  // the stand-in has no bundle identifier
}

// A host that fails a call or gives no object: the effect is left out; the package is still
// named, unless the collection gave no effect descriptor at all.
TEST(AAXDescription, HostFailuresLeaveTheEffectOut) {
  struct Case {
    const char* what;
    // An empty failingMethod fails no call. In that case the case instead refuses to give an
    // object of the refused kind.
    std::string failingMethod;
    Kind refused;
    bool refuse;
    AAX_Result result;  // 0: any nonzero result
    size_t packageNamed;  // calls of SetManufacturerName and of SetPackageVersion
  } cases[] = {
      {"a failing AddAudioIn", "AddAudioIn", Kind::HostUnknown, false, 0, 1},
      {"a failing AddProperty", "AddProperty", Kind::HostUnknown, false, 0, 1},
      {"a failing AddProcPtr", "AddProcPtr", Kind::HostUnknown, false, 0, 1},
      {"no effect descriptor", "", Kind::EffectDescriptor, true, -20004, 0},
      {"no component descriptor", "", Kind::ComponentDescriptor, true, -20004, 1},
      {"no property map", "", Kind::PropertyMap, true, -20004, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zbaax::Host host;
    host.failingMethod = c.failingMethod;
    // Only the refusing cases put their kind in the host's refused set.
    if (c.refuse) host.refusedComponents.insert(c.refused);
    // The out pointer is preset to a non-null value so that the check below proves a failure
    // writes null back.
    IACFPluginDefinition* definition = reinterpret_cast<IACFPluginDefinition*>(&host);
    AAX_Result result = ACFRegisterPlugin(host.unknown(), &definition);
    // A zero in the table accepts any failure code; the other cases must match -20004 exactly.
    if (c.result != 0)
      EXPECT_EQ(result, c.result);
    else
      EXPECT_NE(result, AAX_SUCCESS);
    EXPECT_EQ(definition, nullptr);
    EXPECT_EQ(host.count(".AddEffect("), 0u);
    // The first pair checks the exact text on Collection1, and the second pair checks that no
    // other object received these calls.
    EXPECT_EQ(host.count("Collection1.SetManufacturerName(\"Orvane Verari\")"), c.packageNamed);
    EXPECT_EQ(host.count("Collection1.SetPackageVersion(3)"), c.packageNamed);
    EXPECT_EQ(host.count(".SetManufacturerName("), c.packageNamed);
    EXPECT_EQ(host.count(".SetPackageVersion("), c.packageNamed);
    // Even after a failure, every reference taken during the description must have been returned.
    EXPECT_EQ(host.heldReferences(), "");
    EXPECT_TRUE(host.problems.empty()) << host.problems.front();
  }
}

}  // namespace
}  // namespace zbtest
