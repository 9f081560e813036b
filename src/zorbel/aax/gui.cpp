#include "zorbel/aax/gui.h"

#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/threadcheck.h"

namespace zorbel {

using namespace aax;

IACFUnknown* createEffectGUIObject() {
  FloatingPointGuard guard;
  return createObject<AAXEffectGUI>()->editorInterface();
}

AAXEffectGUI::~AAXEffectGUI() {
  deleteViewContents();
  viewContainer.reset();
  releaseHostInterface(effectParameters);
  effectParameters = nullptr;
  transport.reset();
  controller.reset();
}

ACFRESULT AAXEffectGUI::internalQueryInterface(const acfIID* iid, void** out) {
  if (out != nullptr && iid != nullptr && sameUID(*iid, IID_IAAXEffectGUIV1)) return answer(editorInterface(), out);
  return CACFUnknown::internalQueryInterface(iid, out);
}

AAX_Result AAXEffectGUI::Initialize(IACFUnknown* controllerUnknown) {
  if (controllerUnknown == nullptr) return AAX_ERROR_NOT_INITIALIZED;
  // A second initialisation replaces the first one's host objects.
  if (controller || effectParameters != nullptr || transport) Uninitialize();
  controller = makeOwned<AAX_VController>(controllerUnknown);
  effectParameters = static_cast<IACFUnknown*>(queryHostInterface(controllerUnknown, IID_IAAXEffectParametersV1));
  transport = makeOwned<AAX_VTransport>(controllerUnknown);
  return AAX_SUCCESS;
}

AAX_Result AAXEffectGUI::Uninitialize() {
  // The view goes first: it needs the effect object, which the host may release next.
  deleteViewContents();
  viewContainer.reset();
  releaseHostInterface(effectParameters);
  effectParameters = nullptr;
  controller.reset();
  transport.reset();
  return AAX_SUCCESS;
}

AAX_Result AAXEffectGUI::SetViewContainer(IACFUnknown* container) {
  // One view at a time: the current one is closed (and its reference dropped) first.
  deleteViewContents();
  viewContainer.reset();
  if (container != nullptr) {
    viewContainer = makeOwned<AAX_VViewContainer>(container);
    createViewContents();
  }
  return AAX_SUCCESS;
}

IACFAAXClient* AAXEffectGUI::queryClientInterface() {
  return static_cast<IACFAAXClient*>(queryHostInterface(effectParameters, IID_IACFAAXClient));
}

void AAXEffectGUI::createViewContents() {
  clientInterface = queryClientInterface();
  if (clientInterface == nullptr) return;
  void* parent = viewContainer ? viewContainer->GetPtr() : nullptr;
  clientInterface->setViewContainer(viewContainer.get());
  Client* client = clientInterface->getClient();
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
  // A container without a window has nowhere to embed the editor: the view stays empty. (Opened
  // without a parent the editor would be a loose top-level window, and its frame would shrink it.)
  if (parent == nullptr) return;
  // A build without an editor has none to open: the view stays empty.
  IGraphics* editor = client->ensureGraphics();
  if (editor == nullptr) return;
  editor->openUI(parent, nullptr, client, GraphicsBackend::Automatic);
  editorOpen = true;
}

void AAXEffectGUI::deleteViewContents() {
  if (clientInterface == nullptr) return;
  Client* client = clientInterface->getClient();
  if (editorOpen && client->graphics) {
    ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::closeUI");
    client->graphics->closeUI();
  }
  editorOpen = false;
  clientInterface->setViewContainer(nullptr);
  clientInterface->Release();
  clientInterface = nullptr;
}

AAX_Result AAXEffectGUI::GetViewSize(AAX_Point* size) {
  if (size == nullptr) return AAX_ERROR_NULL_OBJECT;
  // Before any view the editor is reached (and made if needed) through the effect object.
  IACFAAXClient* face = clientInterface;
  IACFAAXClient* temporary = nullptr;
  if (face == nullptr) {
    temporary = face = queryClientInterface();
    if (face == nullptr) return AAX_SUCCESS;
    face->getClient()->ensureGraphics();
  }
  Client* client = face->getClient();
  bool available = true;
  if (client->graphicsAvailable.compare_exchange_strong(available, false, std::memory_order_acq_rel)) {
    int width = 0;
    int height = 0;
    client->graphics->getGUISize(&width, &height);
    size->vert = float(height);
    size->horz = float(width);
    client->graphicsAvailable.exchange(true, std::memory_order_acq_rel);
  }
  if (temporary != nullptr) temporary->Release();
  return AAX_SUCCESS;
}

}  // namespace zorbel
