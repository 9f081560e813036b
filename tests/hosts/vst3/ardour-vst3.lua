-- A WAV through one VST3 plug-in in headless Ardour 7 (dummy backend).
-- Pass 1: export the plug-in's output with its defaults (NAME_ref), set PARAMS, export again (NAME),
-- save. Pass 2 (CHECK=1, a process of its own: a second close_session() in one process can hang):
-- reload the session and compare the parameters with PARAMS. Exit 0 = passed; a failed step is a
-- Lua error.
--   IN=in.wav PLUG=name PROJECT=/new/dir OUT=/dir NAME=out PARAMS="Output Gain=0.3" ardour7-lua THIS
--   CHECK=1 PROJECT=/new/dir PARAMS="Output Gain=0.3" ardour7-lua THIS
-- The bundle must already be in the scanner cache and on VST3_PATH. PARAMS keys: index or label.

local PROJECT = assert(os.getenv("PROJECT"), "set PROJECT")
local RATE = 48000
local CHECK = os.getenv("CHECK") == "1"

local function q(s) return "'" .. (s:gsub("'", "'\\''")) .. "'" end
local function sh(cmd) assert(os.execute(cmd), "command failed: " .. cmd) end
local function readcmd(cmd) local f = io.popen(cmd); local r = f:read("a"); f:close(); return r end

local function input_params(p)                 -- index -> label of the plug-in's input parameters
  local labels = {}
  for i = 0, 4095 do
    local ok, err, _, pd = pcall(ARDOUR.LuaAPI.plugin_automation, p, i)
    if not ok and tostring(err):find("Invalid Parameter") then break end
    if ok then labels[i] = pd.label end
  end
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

ARDOUR.config():set_hide_dummy_backend(false)
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not be:isnil(), "no dummy backend")
be:set_device_name("Silence"); be:set_sample_rate(RATE); be:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "engine start failed")

if CHECK then
  local s = assert(load_session(PROJECT, "s"), "load_session failed")
  local p = s:route_by_name("Vox"):nth_plugin(0)
  assert(not p:isnil(), "plug-in missing after reload")
  local labels = input_params(p)
  for _, w in ipairs(wanted(labels)) do
    local got = ARDOUR.LuaAPI.get_processor_param(p, w[1], true)
    print(string.format("reload: param %d %q = %g (set %g)", w[1], labels[w[1]], got, w[2]))
    assert(math.abs(got - w[2]) <= 1e-4, "parameter not restored")
  end
  close_session()
  print("done")
  return
end

local IN, PLUG = assert(os.getenv("IN"), "set IN"), assert(os.getenv("PLUG"), "set PLUG")
local OUT, NAME = assert(os.getenv("OUT"), "set OUT"), os.getenv("NAME") or "out"
assert(not io.open(PROJECT, "r"), "PROJECT already exists: " .. PROJECT)

local s = assert(create_session(PROJECT, "s", RATE), "create_session failed")
assert(not ARDOUR.LuaAPI.new_plugin_info(PLUG, ARDOUR.PluginType.VST3):isnil(), "VST3 plug-in not found: " .. PLUG)
local src = PROJECT .. "/input.wav"
sh(string.format("sox %s -e floating-point -b 32 %s rate -v %d", q(IN), q(src), RATE))
local CH = tonumber(readcmd("soxi -c " .. q(src)))
local NS = tonumber(readcmd("soxi -s " .. q(src)))
print(string.format("input: %d ch, %d samples", CH, NS))

-- The headless Lua API cannot import audio: record silence long enough, then replace the take.
local t = s:new_audio_track(CH, CH, nil, 1, "Vox", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while s:transport_sample() < NS + RATE // 4 do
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
close_session()
for c, path in ipairs(takes) do
  sh(string.format("sox %s -e floating-point -b 32 %s remix %d pad 0 %ds", q(src), q(path), c, len - NS))
end
os.execute("rm -f " .. q(PROJECT) .. "/peaks/*")

s = assert(load_session(PROJECT, "s"), "load_session failed")
t = s:route_by_name("Vox"):to_track()
local p = ARDOUR.LuaAPI.new_plugin(s, PLUG, ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "VST3 plug-in not found: " .. PLUG)
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "add_processor_by_index failed")
print("plugin: " .. p:name())
local labels = input_params(p)
local count = 0
for _ in pairs(labels) do count = count + 1 end
print(string.format("parameters: %d", count))

-- 32-bit float export without dither, based on Ardour's "BWAV 32float Export" format.
local preset = "3f6c0a64-1f0e-4b0e-9a63-2d1c5e7a9b10"
local dir = ARDOUR.user_config_directory(-1) .. "/export"
sh("mkdir -p " .. q(dir))
local f = assert(io.open(dir .. "/test-float.preset", "w"))
f:write('<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="' .. preset .. '" name="test float">\n',
  '  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>\n',
  '  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>\n',
  '</ExportPreset>\n')
f:close()
-- Each export gets its own export object (a reused one writes nothing the second time); all are
-- kept until the session closes, so the Lua collector does not destroy one mid-session.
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

export(NAME .. "_ref")
for _, w in ipairs(wanted(labels)) do
  assert(ARDOUR.LuaAPI.set_processor_param(p, w[1], w[2]), "set_processor_param failed")
  print(string.format("set %d %q = %g", w[1], labels[w[1]], w[2]))
end
export(NAME)
s:save_state("", false, false, false, false, false)
close_session()
print("done")
