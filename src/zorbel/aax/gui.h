// zorbel.aax.gui: the editor object an AAX host makes through creation procedure 1.
//
// AAXEffectGUI connects the host's view container with the editor of the client that the effect
// object owns: it reaches the effect object through the host controller it is initialised with
// (which answers the effect-parameters interface with the effect object) and from there the
// client through IACFAAXClient. The editor itself is the client's, made on first use and kept
// by the client.
//
// View contents exist from a view container to the next null container (or uninitialisation,
// or the object's end). While they exist the object holds one reference on the effect object
// and the effect object knows the container (so the editor's resize requests reach it); no
// window and no reference outlives them.
//
// Threads: every operation runs on the host's UI thread; the object takes no lock. The size
// query shares the client's editor flag with the audio thread and gives up when it is taken.
#pragma once

#include "zorbel/aax/abi.h"
#include "zorbel/aax/client.h"
#include "zorbel/aax/unknown.h"
#include "zorbel/aax/wrappers.h"
#include "zorbel/core/alloc.h"

namespace zorbel {

class AAXEffectGUI final : public aax::ACFObject<aax::AAX_IACFEffectGUI> {
 public:
  AAXEffectGUI() = default;
  ~AAXEffectGUI() override;

  aax::ACFRESULT internalQueryInterface(const aax::acfIID* iid, void** out) override;

  // [host UI thread]
  aax::AAX_Result Initialize(aax::IACFUnknown* controller) override;
  aax::AAX_Result Uninitialize() override;
  aax::AAX_Result NotificationReceived(uint32_t, const void*, uint32_t) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result SetViewContainer(aax::IACFUnknown* container) override;
  // The editor's size, height first; the point is left as it is when there is no editor or the
  // audio thread holds it at this moment. Always AAX_SUCCESS for a point to write to.
  aax::AAX_Result GetViewSize(aax::AAX_Point* size) override;
  aax::AAX_Result Draw(void*) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result TimerWakeup() override { return aax::AAX_SUCCESS; }
  aax::AAX_Result ParameterUpdated(aax::AAX_CParamID) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result GetCustomLabel(int32_t, aax::AAX_IString*) override { return aax::AAX_ERROR_NULL_OBJECT; }
  aax::AAX_Result SetControlHighlightInfo(aax::AAX_CParamID, aax::AAX_CBoolean, int32_t) override {
    return aax::AAX_SUCCESS;
  }

  aax::AAX_IACFEffectGUI* editorInterface() { return this; }

  Owned<aax::AAX_VController> controller;
  aax::IACFUnknown* effectParameters = nullptr;  // one reference
  Owned<aax::AAX_VViewContainer> viewContainer;
  Owned<aax::AAX_VTransport> transport;
  IACFAAXClient* clientInterface = nullptr;  // one reference while view contents exist
  bool editorOpen = false;                   // openUI was called for the current view contents

 private:
  void createViewContents();
  void deleteViewContents();
  // The effect object's client interface with one reference, or null.
  IACFAAXClient* queryClientInterface();
};

// Creation procedure 1: a new editor object, as its editor interface with no reference yet.
// may allocate
aax::IACFUnknown* createEffectGUIObject();

}  // namespace zorbel
