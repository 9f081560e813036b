// zorbel.vst3.sdk: the VST3 interface declarations this client is built on.
//
// The interfaces come from the packaged VST3 interface headers (pluginterfaces only), included
// from where the system installs them. Their interface identifiers are defined once, in
// iids.cpp. The record layouts below are part of the binary interface with every host: they are
// pinned here so that a changed header or a changed packing shows up as a build error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace zorbel::vst3abi {

static_assert(sizeof(Steinberg::PFactoryInfo) == 452);
static_assert(sizeof(Steinberg::PClassInfo) == 116);
static_assert(sizeof(Steinberg::PClassInfo2) == 440);
static_assert(sizeof(Steinberg::PClassInfoW) == 696);
static_assert(sizeof(Steinberg::ViewRect) == 16);
static_assert(sizeof(Steinberg::Vst::BusInfo) == 276);
static_assert(sizeof(Steinberg::Vst::ParameterInfo) == 792);
static_assert(sizeof(Steinberg::Vst::UnitInfo) == 268);
static_assert(sizeof(Steinberg::Vst::ProgramListInfo) == 264);
static_assert(sizeof(Steinberg::Vst::RoutingInfo) == 12);
static_assert(sizeof(Steinberg::Vst::Event) == 48);
static_assert(offsetof(Steinberg::Vst::Event, sampleOffset) == 4);
static_assert(offsetof(Steinberg::Vst::Event, type) == 18);
static_assert(offsetof(Steinberg::Vst::Event, noteOn) == 24);
static_assert(sizeof(Steinberg::Vst::ProcessContext) == 112);
static_assert(sizeof(Steinberg::Vst::AudioBusBuffers) == 24);
static_assert(sizeof(Steinberg::Vst::ProcessData) == 80);
static_assert(offsetof(Steinberg::Vst::ProcessData, numSamples) == 8);
static_assert(offsetof(Steinberg::Vst::ProcessData, inputs) == 24);
static_assert(offsetof(Steinberg::Vst::ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(Steinberg::Vst::ProcessData, processContext) == 72);
static_assert(sizeof(Steinberg::Vst::ProcessSetup) == 24);

// True when the 16 bytes of `iid` are those of the interface `id`.
bool iidEqual(const void* iid, const Steinberg::FUID& id);

}  // namespace zorbel::vst3abi
