// The element tree: input dispatch (z-order, visibility, hover, drag, focus, keys), dirty
// marking, draw lists and crops, the placeholder drawing, ids and the run-time type identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/allocprobe.h"
#include "support/guardedimage.h"
#include "uitree.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"

namespace {

using namespace zorbel;
using zbtest::RecordingElement;
using Log = std::vector<std::string>;

// A root of 200 x 200 that takes no click or wheel itself, with helpers to add children.
struct Tree {
  // context is declared after fakeRoot, so fakeRoot is built first and is valid when its address
  // is handed to the context.
  Tree() : context(&fakeRoot) {
    root = createObject<RecordingElement>(&context, &log, "root");
    // The root neither takes clicks nor the wheel, so the tests see which child gets the event.
    root->clickAnswer = Click::unhandled;
    root->wheelAnswer = false;
    root->setPosition({0, 0, 200, 200});
    fakeRoot.element = root;
  }
  // Only the root is destroyed explicitly.
  ~Tree() { destroyObject(root); }

  // Children default to the PBR layer and z-order 0; the box is in the parent's coordinates.
  RecordingElement* add(UIElement* parent, const char* name, Box box, int z = 0, uint32_t flags = UIElement::flagPBR) {
    auto* e = createObject<RecordingElement>(&context, &log, name, flags);
    e->setPosition(box);
    e->setZOrder(z);
    parent->addChild(e);
    return e;
  }
  // Coordinates are in root space, and each element logs them in its own local space.
  bool click(int x, int y) { return root->mouseClick(x, y, MouseButton::Left, false, MouseState{}); }
  bool move(int x, int y) { return root->mouseMove(x, y, 1, 1, MouseState{}, false); }
  // Drains both dirty lists so later expectations see only the rectangles added after this point.
  void clearDirty() {
    zbtest::pullAll(context.dirtyListPBR);
    zbtest::pullAll(context.dirtyListRaw);
  }

  zbtest::FakeRoot fakeRoot;
  UIContext context;
  Log log;
  RecordingElement* root = nullptr;
};

class UIElementDispatch : public ::testing::Test, protected Tree {};

// Every child covers 10,10 to 60,60, so the click at 20,20 arrives as 10,10 in the children and as
// 20,20 in the root.
TEST_F(UIElementDispatch, ClickOrderFollowsZOrderThenLaterAddedFirst) {
  struct Child {
    const char* name;
    int z;
    Click answer;
  };
  struct Case {
    const char* name;
    std::vector<Child> children;  // in insertion order, all over the clicked point
    Click rootAnswer;
    bool taken;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"higher z-order first", {{"a", 0, Click::handled}, {"b", 1, Click::handled}}, Click::unhandled, true,
       {"b click 10,10", "b focus"}},
      {"higher z-order first, added first", {{"a", 2, Click::handled}, {"b", 0, Click::handled}}, Click::unhandled,
       true, {"a click 10,10", "a focus"}},
      {"equal z-order: the later added first", {{"a", 0, Click::handled}, {"b", 0, Click::handled}}, Click::unhandled,
       true, {"b click 10,10", "b focus"}},
      {"unhandled passes the click on", {{"a", 0, Click::handled}, {"b", 0, Click::unhandled}}, Click::unhandled,
       true, {"b click 10,10", "a click 10,10", "a focus"}},
      {"a child below the parent's z-order comes after it", {{"c", -1, Click::handled}}, Click::handled, true,
       {"root click 20,20", "root focus"}},
      {"an unhandled parent does not ask its lower children", {{"c", -1, Click::handled}}, Click::unhandled, false,
       {"root click 20,20"}},
      {"nobody takes it", {{"a", 0, Click::unhandled}}, Click::unhandled, false,
       {"a click 10,10", "root click 20,20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree of its own, independent of the fixture's tree.
    Tree fixture;
    fixture.root->clickAnswer = c.rootAnswer;
    for (const Child& child : c.children)
      fixture.add(fixture.root, child.name, {10, 10, 60, 60}, child.z)->clickAnswer = child.answer;
    fixture.log.clear();
    EXPECT_EQ(fixture.click(20, 20), c.taken);
    EXPECT_EQ(fixture.log, c.expected);
  }
}

// p is unhandled, so its child "low" with z -1 is never asked, yet the sibling s added before p
// still gets the click; p sits at 10,10, so 50,50 arrives there as 40,40.
TEST_F(UIElementDispatch, UnhandledStopsOwnLowerChildrenButNotTheSiblings) {
  RecordingElement* sibling = add(root, "s", {0, 0, 100, 100});
  RecordingElement* parent = add(root, "p", {10, 10, 90, 90});
  add(parent, "low", {10, 10, 90, 90}, -1);
  parent->clickAnswer = Click::unhandled;
  sibling->clickAnswer = Click::handled;
  log.clear();
  EXPECT_TRUE(click(50, 50));
  EXPECT_EQ(log, (Log{"p click 40,40", "s click 50,50", "s focus"}));
  EXPECT_EQ(context.focused, sibling);
}

TEST_F(UIElementDispatch, AnInvisibleParentAndItsChildrenTakeNoClick) {
  RecordingElement* parent = add(root, "p", {10, 10, 90, 90});
  RecordingElement* child = add(parent, "c", {20, 20, 80, 80}, 5);
  // The child keeps its own visible flag, while visibilityStatus, its effective visibility,
  // follows the hidden parent.
  parent->setVisible(false);
  EXPECT_TRUE(child->visible);
  EXPECT_FALSE(child->visibilityStatus);
  log.clear();
  EXPECT_FALSE(click(50, 50));
  EXPECT_FALSE(root->mouseWheel(50, 50, 0, 1, MouseState{}));
  move(50, 50);
  // All three kinds of input fall through to the root; the move also makes the root the hovered
  // element.
  EXPECT_EQ(log, (Log{"root click 50,50", "root wheel 50,50", "root enter", "root move 50,50"}));
}

// For the wheel, unlike clicks, an unhandled root still asks its child with z -1 after itself.
TEST_F(UIElementDispatch, WheelAsksHigherChildrenThenItselfThenLowerOnes) {
  RecordingElement* above = add(root, "above", {0, 0, 100, 100});
  RecordingElement* below = add(root, "below", {0, 0, 100, 100}, -1);
  above->wheelAnswer = false;
  below->wheelAnswer = true;
  log.clear();
  EXPECT_TRUE(root->mouseWheel(30, 40, 0, -1, MouseState{}));
  EXPECT_EQ(log, (Log{"above wheel 30,40", "root wheel 30,40", "below wheel 30,40"}));
}

// A drag start logs enter, beginDrag and focus after the click.
TEST_F(UIElementDispatch, DragGoesToTheDraggedElementWithLocalCoordinatesOnly) {
  RecordingElement* knob = add(root, "knob", {50, 50, 100, 100});
  RecordingElement* other = add(root, "other", {0, 0, 40, 40});
  knob->clickAnswer = Click::startDrag;
  log.clear();
  EXPECT_TRUE(click(60, 70));
  EXPECT_EQ(log, (Log{"knob click 10,20", "knob enter", "knob beginDrag", "knob focus"}));
  EXPECT_EQ(context.dragged, knob);
  log.clear();
  // During a drag the dragged element gets every move even outside its box, in its own
  // coordinates: 10 - 50 = -40 and 20 - 50 = -30, and hover stays on it.
  move(10, 20);  // over the other element, left of and above the dragged one
  EXPECT_EQ(log, (Log{"knob drag -40,-30"}));
  EXPECT_EQ(context.mouseOver, knob);

  // A drag started by another element ends the first one.
  other->clickAnswer = Click::startDrag;
  log.clear();
  EXPECT_TRUE(click(5, 5));
  // The old drag is stopped and its hover exit sent before the new element enters and starts
  // dragging; focus moves last.
  EXPECT_EQ(log, (Log{"other click 5,5", "knob stopDrag", "knob exit", "other enter", "other beginDrag",
                      "knob unfocus", "other focus"}));
  EXPECT_EQ(context.dragged, other);
  EXPECT_EQ(context.focused, other);
}

// On each hover change the old element gets its exit before the new one gets its enter, and
// leaving every child makes the root the hovered element.
TEST_F(UIElementDispatch, HoverAndFocusMoveFromElementToElement) {
  RecordingElement* a = add(root, "a", {0, 0, 50, 50});
  RecordingElement* b = add(root, "b", {100, 0, 150, 50});
  log.clear();
  EXPECT_TRUE(move(10, 10));
  EXPECT_TRUE(move(20, 10));
  EXPECT_TRUE(move(110, 10));
  EXPECT_TRUE(move(110, 100));
  EXPECT_EQ(log, (Log{"a enter", "a move 10,10", "a move 20,10", "a exit", "b enter", "b move 10,10", "b exit",
                      "root enter", "root move 110,100"}));
  EXPECT_EQ(context.mouseOver, root);
  log.clear();
  click(10, 10);
  click(20, 20);
  click(110, 10);
  // A second click on the already focused element sends no new focus event.
  EXPECT_EQ(log, (Log{"a click 10,10", "a focus", "a click 20,20", "b click 10,10", "a unfocus", "b focus"}));
  EXPECT_EQ(context.focused, b);
  EXPECT_NE(context.focused, a);
}

// Keys go to the element first and then to its children in insertion order, regardless of z-order
// or visibility, and stop at the first one that handles them.
TEST_F(UIElementDispatch, KeysGoToTheElementThenItsChildrenInInsertionOrder) {
  RecordingElement* a = add(root, "a", {0, 0, 10, 10}, 3);
  RecordingElement* b = add(root, "b", {0, 0, 10, 10});
  add(root, "c", {0, 0, 10, 10})->keyAnswer = true;
  b->keyAnswer = true;
  a->setVisible(false);  // visibility plays no part
  log.clear();
  EXPECT_TRUE(root->keyDown(Key::Enter));
  EXPECT_TRUE(root->keyUp(Key::Enter));
  EXPECT_EQ(log, (Log{"root keyDown", "a keyDown", "b keyDown", "root keyUp", "a keyUp", "b keyUp"}));
  b->keyAnswer = false;
  log.clear();
  EXPECT_TRUE(root->keyDown(Key::Space));
  // With b no longer handling the key, c is the first to take it, so it is the last to log.
  EXPECT_EQ(log.back(), "c keyDown");
}

// An unchanged position causes no reflow and no dirty area; a real move marks both the old box and
// the new one.
TEST_F(UIElementDispatch, AnEqualPositionChangesNothing) {
  RecordingElement* a = add(root, "a", {10, 10, 30, 30});
  clearDirty();
  const int reflows = a->reflows;
  a->setPosition({10, 10, 30, 30});
  EXPECT_EQ(a->reflows, reflows);
  EXPECT_TRUE(zbtest::pullAll(context.dirtyListPBR).empty());
  a->setPosition({40, 10, 60, 30});
  EXPECT_EQ(a->reflows, reflows + 1);
  EXPECT_EQ(zbtest::pullAll(context.dirtyListPBR), (std::vector<Box>{{10, 10, 30, 30}, {40, 10, 60, 30}}));
  // Setting the same z-order does nothing, while a new z-order marks the current box once.
  a->setZOrder(0);
  EXPECT_TRUE(zbtest::pullAll(context.dirtyListPBR).empty());
  a->setZOrder(4);
  EXPECT_EQ(zbtest::pullAll(context.dirtyListPBR), (std::vector<Box>{{40, 10, 60, 30}}));
}

// Each toggle marks the parent's box in the PBR list and the raw child's box in the raw list; h
// stays invisible on its own, and the PBR list holds only the parent's box.
TEST_F(UIElementDispatch, HidingAndShowingASubtreeMarksItDirty) {
  RecordingElement* parent = add(root, "p", {10, 10, 50, 50});
  RecordingElement* rawChild = add(parent, "c", {20, 20, 30, 30}, 0, UIElement::flagRaw);
  RecordingElement* hidden = add(parent, "h", {30, 30, 40, 40});
  hidden->setVisible(false);
  clearDirty();
  for (bool show : {false, true}) {
    SCOPED_TRACE(show ? "showing" : "hiding");
    parent->setVisible(show);
    EXPECT_EQ(parent->visibilityStatus, show);
    EXPECT_EQ(rawChild->visibilityStatus, show);
    EXPECT_FALSE(hidden->visibilityStatus);
    EXPECT_EQ(zbtest::pullAll(context.dirtyListPBR), (std::vector<Box>{{10, 10, 50, 50}}));
    EXPECT_EQ(zbtest::pullAll(context.dirtyListRaw), (std::vector<Box>{{20, 20, 30, 30}}));
  }
}

// The table expects that guessFromFlags follows the flags, with PBR winning when both are set;
// rawOnly always uses the raw list; allLayers uses only the PBR list.
TEST_F(UIElementDispatch, TheLayerAndTheFlagsChooseTheDirtyList) {
  struct Case {
    uint32_t flags;
    UILayer layer;
    bool pbr, raw;
  };
  const uint32_t raw = UIElement::flagRaw, pbr = UIElement::flagPBR;
  const std::vector<Case> cases = {
      {0, UILayer::guessFromFlags, false, false},       {raw, UILayer::guessFromFlags, false, true},
      {pbr, UILayer::guessFromFlags, true, false},      {raw | pbr, UILayer::guessFromFlags, true, false},
      {0, UILayer::rawOnly, false, true},               {pbr, UILayer::rawOnly, false, true},
      {0, UILayer::allLayers, true, false},             {raw, UILayer::allLayers, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " layer " << int(c.layer));
    UIElement element(&context, c.flags);
    element.setPosition({100, 100, 120, 120});
    clearDirty();
    // setDirty's rectangle is relative to the element and not clipped to it.
    for (bool whole : {true, false}) {
      // The relative box {-5, 5, 10, 30} plus the origin 100,100 gives {95, 105, 110, 130}, which
      // extends past the element's left and bottom edges.
      const std::vector<Box> expected = {whole ? Box{100, 100, 120, 120} : Box{95, 105, 110, 130}};
      if (whole) {
        element.setDirtyWhole(c.layer);
      } else {
        element.setDirty({-5, 5, 10, 30}, c.layer);
      }
      EXPECT_EQ(zbtest::pullAll(context.dirtyListPBR), c.pbr ? expected : std::vector<Box>{});
      EXPECT_EQ(zbtest::pullAll(context.dirtyListRaw), c.raw ? expected : std::vector<Box>{});
    }
  }
}

// Returns a Click value outside the enum's named values, to exercise the check in click dispatch.
struct BadClickElement : UIElement {
  using UIElement::UIElement;
  Click onMouseClick(int, int, MouseButton, bool, MouseState) override { return Click(7); }
};

// Invalid layer values and invalid click results end the process with a message naming the type.
TEST_F(UIElementDispatch, InvalidLayerOrClickEndsTheProcess) {
  EXPECT_DEATH(root->setDirtyWhole(UILayer(3)), "UILayer");
  EXPECT_DEATH(root->setDirty({0, 0, 1, 1}, UILayer(-1)), "UILayer");
  auto* bad = createObject<BadClickElement>(&context, UIElement::flagRaw);
  bad->setPosition({0, 0, 10, 10});
  root->addChild(bad);
  EXPECT_DEATH(click(5, 5), "Click");
}

// Hidden subtrees are left out of both draw lists, and an element with only flagAnimated is in
// neither list, yet animate still reaches animated elements under a hidden parent, in tree order.
TEST_F(UIElementDispatch, DrawListsSkipInvisibleSubtreesAndAnimateWalksAll) {
  RecordingElement* a = add(root, "a", {0, 0, 10, 10}, 0, UIElement::flagRaw | UIElement::flagPBR);
  RecordingElement* hidden = add(root, "h", {0, 0, 10, 10}, 0, UIElement::flagRaw);
  RecordingElement* underHidden = add(hidden, "u", {0, 0, 10, 10}, 0, UIElement::flagRaw | UIElement::flagAnimated);
  RecordingElement* plain = add(a, "n", {0, 0, 10, 10}, 0, UIElement::flagAnimated);
  hidden->setVisible(false);
  Vec<UIElement*> rawList, pbrList;
  root->getDrawLists(rawList, pbrList);
  EXPECT_EQ(std::vector<UIElement*>(rawList.begin(), rawList.end()), (std::vector<UIElement*>{a}));
  EXPECT_EQ(std::vector<UIElement*>(pbrList.begin(), pbrList.end()), (std::vector<UIElement*>{root, a}));
  log.clear();
  root->animate(0.016, 1.0);
  EXPECT_EQ(log, (Log{"n animate", "u animate"}));
  (void)underHidden;
  (void)plain;
}

// Records what the drawing hooks receive.
struct CropRecorder : UIElement {
  using UIElement::UIElement;
  void onDrawRaw(ImageRef<RGBA> map, std::span<const Box> rects) override {
    ++calls;
    crop = map;
    got.assign(rects.begin(), rects.end());
  }
  int calls = 0;
  ImageRef<RGBA> crop;
  std::vector<Box> got;
};

// The box -10,20 to 30,60 clipped to the 64 x 50 map leaves x 0 to 30 and y 20 to 50, a 30 x 30
// crop starting at pixel (0, 20).
TEST_F(UIElementDispatch, DrawingHooksGetTheCroppedMapAndRelativeRectangles) {
  zbtest::GuardedImage<RGBA> map(64, 50);
  CropRecorder element(&context, UIElement::flagRaw);
  element.setPosition({-10, 20, 30, 60});
  const std::vector<Box> areas = {{0, 0, 64, 50}, {100, 100, 110, 110}, {5, 25, 8, 28}, {3, 3, 3, 3}};
  element.renderRaw(map.ref(), areas);
  ASSERT_EQ(element.calls, 1);
  EXPECT_EQ(element.crop.w, 30);
  EXPECT_EQ(element.crop.h, 30);
  EXPECT_EQ(element.crop.pixels, &map.at(0, 20));
  // Rectangles become relative to the crop and are clipped to it: {5, 25, 8, 28} becomes {5, 5, 8,
  // 8}; the outside rectangle and the empty one are dropped.
  EXPECT_EQ(element.got, (std::vector<Box>{{0, 0, 30, 30}, {5, 5, 8, 8}}));

  const std::vector<Box> elsewhere = {{40, 0, 64, 10}};
  // No rectangle overlaps the element, or the map is zero wide, so the hook is not called.
  element.renderRaw(map.ref(), elsewhere);
  EXPECT_EQ(element.calls, 1);
  element.renderRaw(ImageRef<RGBA>{0, 50, map.ref().pitch, map.ref().pixels}, areas);
  EXPECT_EQ(element.calls, 1);
}

// Squares of 8 pixels are counted from the element's corner, with even squares 150 and odd ones
// 100: (29, 19) is local (25, 15), square (3, 1), even, so 150.
TEST_F(UIElementDispatch, ThePlaceholderPaintsACheckerboardInTheDirtyRectanglesOnly) {
  zbtest::GuardedImage<RGBA> diffuse(40, 40), material(40, 40);
  zbtest::GuardedImage<L16> depth(40, 40);
  UIElement element(&context, UIElement::flagPBR);
  element.setPosition({4, 4, 36, 36});
  const std::vector<Box> areas = {{4, 4, 30, 20}};
  element.renderPBR(diffuse.ref(), depth.ref(), material.ref(), areas);
  struct Probe {
    int x, y;
    uint8_t grey;
  };
  for (const Probe& p : {Probe{4, 4, 150}, Probe{12, 4, 100}, Probe{12, 12, 150}, Probe{11, 19, 100},
                         Probe{20, 12, 100}, Probe{29, 19, 150}}) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(diffuse.at(p.x, p.y), (RGBA{p.grey, p.grey, p.grey, 0}));
    EXPECT_EQ(depth.at(p.x, p.y).l, 15000);
    EXPECT_EQ(material.at(p.x, p.y), (RGBA{128, 25, 128, 255}));
  }
  // Pixels just outside the dirty rectangle, at x 30 or y 20, stay untouched, and the canaries
  // show no write outside the buffers.
  EXPECT_EQ(diffuse.at(30, 10), (RGBA{0, 0, 0, 0}));
  EXPECT_EQ(depth.at(10, 20).l, 0);
  EXPECT_TRUE(diffuse.canariesIntact() && depth.canariesIntact() && material.canariesIntact());
}

// deep, under a, is found before its sibling's child b because the search goes depth first in
// insertion order; a prefix of an id does not match.
TEST_F(UIElementDispatch, IdsAreCutAt63CharactersAndFoundDepthFirst) {
  RecordingElement* a = add(root, "a", {0, 0, 1, 1});
  RecordingElement* deep = add(a, "x", {0, 0, 1, 1});
  RecordingElement* b = add(root, "b", {0, 0, 1, 1});
  deep->setId("knob");
  b->setId("knob");
  EXPECT_EQ(root->getElementById("knob"), deep);
  EXPECT_EQ(root->getElementById("kno"), nullptr);
  // Every id starts empty, so the empty id matches the root before any child.
  EXPECT_EQ(root->getElementById(""), root);  // ids start empty
  const std::string longId(70, 'q');
  b->setId(longId.c_str());
  EXPECT_EQ(std::strlen(b->id), 63u);
  EXPECT_EQ(std::string(b->id), longId.substr(0, 63));
  EXPECT_EQ(root->getElementById(longId.substr(0, 63).c_str()), b);
  // The stored id keeps only its first 63 characters, so the full 70-character id no longer
  // matches.
  EXPECT_EQ(root->getElementById(longId.c_str()), nullptr);
  b->setId(nullptr);
  EXPECT_STREQ(b->id, "");
}

// Thirty children with z-orders 0 to 2 repeated; the first round grows every buffer, and the
// second, identical round must then allocate nothing.
TEST_F(UIElementDispatch, WarmDispatchAndDirtyMarkingAllocateNothing) {
  for (int i = 0; i < 30; ++i) add(root, "w", {i * 6, 0, i * 6 + 5, 5}, i % 3);
  zbtest::GuardedImage<RGBA> raw(200, 200);
  const std::vector<Box> areas = {{0, 0, 100, 100}, {100, 100, 200, 200}};
  Vec<Box> pulled;
  auto round = [&] {
    click(12, 2);
    move(40, 3);
    root->mouseWheel(70, 2, 0, 1, MouseState{});
    root->keyDown(Key::Space);
    for (UIElement* child : root->children) {
      child->setDirtyWhole(UILayer::guessFromFlags);
      child->renderRaw(raw.ref(), areas);
    }
    // Keeps the capacity from the first round so the pulls do not allocate.
    pulled.clearKeepingCapacity();
    context.dirtyListPBR.pullAllRectangles(pulled);
    context.dirtyListRaw.pullAllRectangles(pulled);
  };
  clearDirty();
  round();
  zbtest::AllocationProbe probe;
  round();
  EXPECT_EQ(probe.allocations(), 0u);
}

// The macro gives this class a type identity of its own, under the module path shown.
class DerivedRecorder : public RecordingElement {
  ZB_UI_TYPE("zbtest.gui.element", DerivedRecorder)
  using RecordingElement::RecordingElement;
};
// Has no type macro, so declaresOwnUIType is false for it.
class ForgetfulRecorder : public RecordingElement {
 public:
  using RecordingElement::RecordingElement;
};

TEST_F(UIElementDispatch, EveryClassHasItsOwnTypeIdentity) {
  RecordingElement one(&context, &log, "one"), two(&context, &log, "two");
  DerivedRecorder derived(&context, &log, "three");
  UIElement plain(&context, 0);
  EXPECT_EQ(one.uiType(), two.uiType());
  EXPECT_EQ(one.uiType(), RecordingElement::staticUIType());
  EXPECT_NE(derived.uiType(), one.uiType());
  EXPECT_NE(plain.uiType(), one.uiType());
  const UIElement& asBase = derived;
  EXPECT_EQ(asBase.uiType(), DerivedRecorder::staticUIType());
  // The qualified name is the module path, a dot and the class name.
  EXPECT_STREQ(asBase.uiType()->qualifiedName, "zbtest.gui.element.DerivedRecorder");
  EXPECT_STREQ(asBase.uiType()->className, "DerivedRecorder");
  EXPECT_STREQ(asBase.uiType()->modulePath, "zbtest.gui.element");
  EXPECT_STREQ(plain.uiType()->qualifiedName, "zorbel.gui.element.UIElement");
  static_assert(declaresOwnUIType<DerivedRecorder> && declaresOwnUIType<UIElement>);
  static_assert(!declaresOwnUIType<ForgetfulRecorder>);
}

}  // namespace
