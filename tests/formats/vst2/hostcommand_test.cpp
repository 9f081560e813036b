// The client's way back to a VST2 host: edit gestures and automation, window resizing (only on
// hosts that say they can, and on Live, which can but does not say so), and host identification
// from a product string that the host writes however long it likes.
#include <gtest/gtest.h>

#include <string>

#include "formats/vst2/harness.h"

namespace zbtest {
namespace {

using namespace zorbel::vst2;
using zorbel::DAW;

TEST(VST2HostCommand, GesturesReachTheHost) {
  Plug plug;
  zorbel::IHostCommand* command = plug.client()->hostCommand;
  ASSERT_EQ(command, plug.instance()->hostCommand.get());
  EXPECT_EQ(command->getPluginFormat(), zorbel::PluginFormat::VST2);
  EXPECT_FALSE(command->notifyResized());
  plug.host.clear();
  command->beginParamEdit(7);
  command->paramAutomate(7, 0.625f);
  command->endParamEdit(7);
  std::vector<HostCall> calls = plug.host.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
  EXPECT_EQ(calls[0].index, 7);
  EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
  EXPECT_EQ(calls[1].index, 7);
  EXPECT_EQ(calls[1].opt, 0.625f);
  EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
  EXPECT_EQ(calls[2].index, 7);
}

TEST(VST2HostCommand, HostIsIdentifiedFromItsProductString) {
  struct Case {
    std::string product;
    intptr_t answer;
    DAW daw;
  } cases[] = {
      {"REAPER", 1, DAW::Reaper},
      {"reaper", 1, DAW::Reaper},
      {"Live 11", 1, DAW::Live},
      {"ABLETON LIVE", 1, DAW::Live},
      {"Cubase", 1, DAW::Cubase},
      {"Some Host", 1, DAW::Unknown},
      // Far longer than the documented 64 bytes: read, not overrun (the sanitizers watch).
      {std::string(200, 'x') + "reaper", 1, DAW::Reaper},
      {std::string(300, 'y'), 1, DAW::Unknown},
      // Anything but 1 means no answer, whatever the host wrote.
      {"REAPER", 0, DAW::Unknown},
      {"REAPER", 2, DAW::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product.substr(0, 20) + " / " + std::to_string(c.answer));
    Plug plug;
    // The host writes at most the plug-in's buffer; a longer product string is cut there.
    plug.host.productString = c.product.substr(0, 255);
    plug.host.productAnswer = c.answer;
    EXPECT_EQ(plug.client()->getDAW(), c.daw);
  }
}

TEST(VST2HostCommand, ResizeOnlyWhereTheHostCan) {
  struct Case {
    const char* what;
    const char* product;
    intptr_t canDo;
    intptr_t sizeAnswer;
    bool asks;
    bool result;
  } cases[] = {
      {"host that can", "Some Host", 1, 1, true, true},
      {"host that can but refuses", "Some Host", 1, 0, true, false},
      {"host that says nothing", "Some Host", 0, 1, false, false},
      {"host that cannot", "Some Host", -1, 1, false, false},
      {"Live says nothing but can", "Live", 0, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug plug;
    plug.host.productString = c.product;
    plug.host.sizeWindowCanDo = c.canDo;
    plug.host.sizeWindowAnswer = c.sizeAnswer;
    plug.host.clear();
    EXPECT_EQ(plug.client()->requestResize(640, 480), c.result);
    EXPECT_EQ(plug.host.count(audioMasterSizeWindow), c.asks ? 1u : 0u);
    ASSERT_EQ(plug.host.count(audioMasterCanDo), 1u);
    for (const HostCall& call : plug.host.calls()) {
      if (call.opcode == audioMasterCanDo) {
        EXPECT_EQ(call.text, "sizeWindow");
      } else if (call.opcode == audioMasterSizeWindow) {
        EXPECT_EQ(call.index, 640);
        EXPECT_EQ(call.value, 480);
      }
    }
  }
}

}  // namespace
}  // namespace zbtest
