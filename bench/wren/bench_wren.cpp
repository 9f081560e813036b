// Time to compile and run the generated "widgets" module (21 classes, 786 short methods,
// about 55 KB) in a fresh VM; the bridge does this once per editor. Goal: below 5 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "wren/wren.h"
#include "wren/widgets_module.h"

namespace {

struct Texts {
    std::string ui = wrentest::uiModuleText();
    std::string widgets = wrentest::widgetsModuleText();
};

Texts& texts() {
    static Texts t;
    return t;
}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
    WrenLoadModuleResult result = {nullptr, nullptr, nullptr};
    if (strcmp(name, "ui") == 0) result.source = texts().ui.c_str();
    return result;
}

WrenConfiguration bridgeConfig() {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.loadModuleFn = loadModule;
    config.optionalSemicolons = true;
    return config;
}

void BM_CompileAndRunWidgetsModule(benchmark::State& state) {
    WrenConfiguration config = bridgeConfig();
    const char* source = texts().widgets.c_str();
    for (auto _ : state) {
        state.PauseTiming();
        WrenVM* vm = wrenNewVM(&config);
        wrenInterpret(vm, "ui", texts().ui.c_str());
        state.ResumeTiming();
        WrenInterpretResult r = wrenInterpret(vm, "widgets", source);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        if (r != WREN_RESULT_SUCCESS) state.SkipWithError("widgets module failed");
        wrenFreeVM(vm);
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(texts().widgets.size());
}
BENCHMARK(BM_CompileAndRunWidgetsModule)->Unit(benchmark::kMillisecond);

// The same with VM creation, the "ui" import and wrenFreeVM included.
void BM_NewVmImportWidgetsAndFree(benchmark::State& state) {
    WrenConfiguration config = bridgeConfig();
    const char* source = texts().widgets.c_str();
    for (auto _ : state) {
        WrenVM* vm = wrenNewVM(&config);
        benchmark::DoNotOptimize(wrenInterpret(vm, "widgets", source));
        wrenFreeVM(vm);
    }
}
BENCHMARK(BM_NewVmImportWidgetsAndFree)->Unit(benchmark::kMillisecond);

// One layout call through the five-line stub: compile the stub, import, call a static method.
void BM_LayoutStub(benchmark::State& state) {
    WrenConfiguration config = bridgeConfig();
    WrenVM* vm = wrenNewVM(&config);
    wrenInterpret(vm, "plugin", "class Plugin {\nstatic reflow() {\nvar s = 0\nvar i = 0\nwhile (i < 100) {\ns = s + i\ni = i + 1\n}\n}\n}");
    const char* stub = "{\n \nimport \"plugin\" for Plugin\n Plugin.reflow()\n}\n";
    for (auto _ : state) benchmark::DoNotOptimize(wrenInterpret(vm, "", stub));
    wrenFreeVM(vm);
}
BENCHMARK(BM_LayoutStub)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
