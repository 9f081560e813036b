-- ardour.lua: a WAV through one LV2 or VST3 plug-in in headless Ardour 7 (dummy backend).
-- Pass 1: export the plug-in's output with its defaults (NAME_ref), set PARAMS, export again (NAME),
-- save. Pass 2 (CHECK=1, a process of its own: a second close_session() in one process can hang):
-- reload the session and compare the parameters with PARAMS. Exit 0 = passed; a failed step is a
-- Lua error (exit 1).
--   TYPE=LV2|VST3 IN=in.wav PLUG=uri|name PROJECT=/new/dir OUT=/dir NAME=out PARAMS="8=0.3;Gate=0.3" ardour7-lua THIS
--   CHECK=1 PROJECT=/new/dir PARAMS="8=0.3;Gate=0.3" ardour7-lua THIS
-- BYPASS="s1;s2;..." (VST3) instead exports NAME_byp with the plug-in bypassed throughout (Ardour
-- then sets the plug-in's own bypass parameter) and NAME_switch with that parameter automated: on at
-- s1, off at s2, and so on (samples).
-- PARAMS keys: the parameter's index (LV2: the control port's, counting output ports) or its label.
-- A VST3 bundle must already be in the scanner's cache and on VST3_PATH. The exports are 32-bit
-- float; a mono input gets a 1-in/1-out track, so the result is the LEFT channel of the export.

local PROJECT = assert(os.getenv("PROJECT"), "set PROJECT")
local RATE = 48000
local CHECK = os.getenv("CHECK") == "1"

local function q(s) return "'" .. (s:gsub("'", "'\\''")) .. "'" end          -- quote for /bin/sh
local function sh(cmd) assert(os.execute(cmd), "command failed: " .. cmd) end
local function readcmd(cmd) local f = io.popen(cmd); local r = f:read("a"); f:close(); return r end
-- Closes the session after the caller dropped its references to the session's objects: a track,
-- plug-in or exporter still held by Lua is collected after the session is gone, and its destructor
-- then reads freed memory (heap corruption that aborts the process at exit).
local function close()
  collectgarbage(); collectgarbage()
  close_session()
end

local function input_params(p, verbose)        -- index -> label for the plug-in's input parameters
  local labels, count = {}, 0
  for i = 0, 4095 do
    local ok, err, _, pd = pcall(ARDOUR.LuaAPI.plugin_automation, p, i)
    if not ok and tostring(err):find("Invalid Parameter") then break end   -- past the last control
    if ok then                                                              -- else: an output control
      labels[i], count = pd.label, count + 1
      if verbose then
        print(string.format("  param %d %q [%g .. %g] = %g", i, pd.label, pd.lower, pd.upper,
          ARDOUR.LuaAPI.get_processor_param(p, i, true)))
      end
    end
  end
  if verbose then print(string.format("parameters: %d", count)) end
  return labels
end

local function wanted(labels)                  -- PARAMS -> { {index, value}, ... }
  local list = {}
  for key, val in (os.getenv("PARAMS") or ""):gmatch("%s*([^=;]+)=([^;]+)") do
    key = key:gsub("%s+$", "")
    local idx = tonumber(key)
    if not idx then
      for i, l in pairs(labels) do if l:lower() == key:lower() then idx = i end end
    end
    assert(idx and labels[idx], "no input parameter " .. key)
    list[#list + 1] = { idx, assert(tonumber(val), "bad value for " .. key) }
  end
  return list
end

-- Engine: the dummy backend is hidden unless this is cleared.
ARDOUR.config():set_hide_dummy_backend(false)
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not be:isnil(), "no dummy backend")
be:set_device_name("Silence"); be:set_sample_rate(RATE); be:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "engine start failed")

if CHECK then   ---------------------------------------------------------------- pass 2: reload and compare
  local s = assert(load_session(PROJECT, "s"), "load_session failed")
  local p = s:route_by_name("Vox"):nth_plugin(0)
  assert(not p:isnil(), "plug-in missing after reload")
  local labels = input_params(p, false)
  for _, w in ipairs(wanted(labels)) do
    local got = ARDOUR.LuaAPI.get_processor_param(p, w[1], true)
    print(string.format("reload: param %d %q = %g (set %g)", w[1], labels[w[1]], got, w[2]))
    assert(math.abs(got - w[2]) <= 1e-4 * math.max(1, math.abs(w[2])), "parameter not restored")
  end
  p, s = nil, nil
  close()
  print("done")
  return
end

local IN, PLUG = assert(os.getenv("IN"), "set IN"), assert(os.getenv("PLUG"), "set PLUG")
local TYPE = os.getenv("TYPE") or ""
local OUT, NAME = assert(os.getenv("OUT"), "set OUT"), os.getenv("NAME") or "out"
assert(ARDOUR.PluginType[TYPE], "TYPE must be LV2 or VST3")
assert(not io.open(PROJECT, "r"), "PROJECT already exists: " .. PROJECT)

local s = assert(create_session(PROJECT, "s", RATE), "create_session failed")
assert(not ARDOUR.LuaAPI.new_plugin_info(PLUG, ARDOUR.PluginType[TYPE]):isnil(),
  TYPE .. " plug-in not found: " .. PLUG)                       -- fail before the real-time recording
local src = PROJECT .. "/input.wav"                             -- the input as 32-bit float at RATE
sh(string.format("sox %s -e floating-point -b 32 %s rate -v %d", q(IN), q(src), RATE))
local CH = tonumber(readcmd("soxi -c " .. q(src)))
local NS = tonumber(readcmd("soxi -s " .. q(src)))
assert(CH == 1 or CH == 2, "input must be mono or stereo")
print(string.format("input: %d ch, %d samples (%.3f s at %d Hz)", CH, NS, NS / RATE, RATE))

-- No audio import in the headless Lua API: record silence that is long enough, then replace the take file(s).
local t = s:new_audio_track(CH, CH, nil, 1, "Vox", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while s:transport_sample() < NS + RATE // 4 do                 -- real time: costs the input length + 0.25 s
  ARDOUR.LuaAPI.usleep(50000); waited = waited + 0.05
  assert(waited < NS / RATE + 30, "transport does not roll")
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
-- The capture is written by Ardour's butler thread: on a busy machine the region appears late.
local reg, len = nil, 0
for _ = 1, 50 do
  ARDOUR.LuaAPI.usleep(100000)
  if not s:transport_rolling() then
    for r in t:playlist():region_list():iter() do reg = r end
    len = reg and reg:length():samples() or 0
    if len >= NS then break end
  end
end
s:disable_record(false, false)
t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
assert(reg, "nothing was recorded")
assert(reg:position():samples() == 0 and len >= NS, "recorded region too short: " .. len)
local takes = {}
for c = 0, reg:to_audioregion():n_channels() - 1 do takes[#takes + 1] = reg:source(c):to_filesource():path() end
s:save_state("", false, false, false, false, false)
t, reg = nil, nil
close()
for c, path in ipairs(takes) do                                 -- same length as the take: pad with silence
  sh(string.format("sox %s -e floating-point -b 32 %s remix %d pad 0 %ds", q(src), q(path), c, len - NS))
end
os.execute("rm -f " .. q(PROJECT) .. "/peaks/*")

-- Reload, insert the plug-in and list its parameters.
s = assert(load_session(PROJECT, "s"), "load_session failed")
t = s:route_by_name("Vox"):to_track()
local p = ARDOUR.LuaAPI.new_plugin(s, PLUG, ARDOUR.PluginType[TYPE], "")
assert(not p:isnil(), TYPE .. " plug-in not found: " .. PLUG)
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "add_processor_by_index failed")
print("plugin: " .. p:name())
local labels = input_params(p, true)

-- 32-bit float export without dither (Ardour's own "WAV @ session-rate" is 16 bit with shaped
-- dither): a preset based on Ardour's "BWAV 32float Export" format.
local preset = "3f6c0a64-1f0e-4b0e-9a63-2d1c5e7a9b10"
local dir = ARDOUR.user_config_directory(-1) .. "/export"
sh("mkdir -p " .. q(dir))
local f = assert(io.open(dir .. "/test-float.preset", "w"))
f:write('<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="' .. preset .. '" name="test float">\n',
  '  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>\n',
  '  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>\n',
  '</ExportPreset>\n')
f:close()
-- Each export of the input's length (master bus, stereo) gets its own export object (a reused one
-- writes nothing the second time); all are kept until the session closes, so the Lua collector
-- does not destroy one mid-session.
local exporters = {}
local function export(name)
  local e = s:simple_export()
  exporters[#exporters + 1] = e
  e:set_folder(OUT); e:set_name(name); e:set_range(0, NS)
  assert(e:set_preset(preset), "export preset not found")
  assert(e:check_outputs(), "export: no outputs")
  assert(e:run_export(), "export failed")
  print("exported: " .. OUT .. "/" .. name .. ".wav")
end

local BYPASS = os.getenv("BYPASS")
if BYPASS then
  local insert = p:to_insert()
  insert:enable(false)
  export(NAME .. "_byp")
  insert:enable(true)
  local list = ARDOUR.LuaAPI.plugin_automation(p, 0)
  assert(labels[0] == "Bypass", "parameter 0 is not the bypass")
  list:clear_list()
  local on = true
  list:add(Temporal.timepos_t(0), 0, false, false)
  for at in BYPASS:gmatch("%d+") do
    list:add(Temporal.timepos_t(tonumber(at) - 1), on and 0 or 1, false, false)
    list:add(Temporal.timepos_t(tonumber(at)), on and 1 or 0, false, false)
    on = not on
  end
  local control = p:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
  control:set_automation_state(ARDOUR.AutoState.Play)
  export(NAME .. "_switch")
  t, p, insert, list, control, exporters = nil, nil, nil, nil, nil, nil
  close()
  print("done")
  return
end

export(NAME .. "_ref")
for _, w in ipairs(wanted(labels)) do
  assert(ARDOUR.LuaAPI.set_processor_param(p, w[1], w[2]), "set_processor_param failed")
  print(string.format("set %d %q = %g", w[1], labels[w[1]], w[2]))
end
export(NAME)
s:save_state("", false, false, false, false, false)
t, p, exporters = nil, nil, nil
close()
print("done")
