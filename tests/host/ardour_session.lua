-- Runs inside Ardour's headless Lua session tool: a session on the dummy
-- audio back end with one MIDI track per plug-in format, each with Quillark
-- as its instrument; the transport rolls, the VST3 (which Ardour gives no
-- input there) is fed through a sidechain from an audio track, the session
-- is saved, closed, loaded again and closed. Prints one "ok" or "FAIL" line
-- per check.
--   ardour7-lua ardour_session.lua <session folder>
local dir = arg[1]
local name = "quillark-check"
local rate = 48000
local formats = { { ARDOUR.PluginType.LV2, "LV2" }, { ARDOUR.PluginType.VST3, "VST3" } }

local function check(what, ok)
  print((ok and "ok   " or "FAIL ") .. what)
  return ok
end

-- How many lines of the plug-in's logs (both formats write to this home
-- folder's log folder) contain the text.
local function pluginLogCount(text)
  local log = io.popen('cat "' .. os.getenv("HOME") .. '"/.local/state/Quillark/logs/*.log 2>/dev/null')
  local count = 0
  for line in log:lines() do
    if line:find(text, 1, true) then count = count + 1 end
  end
  log:close()
  return count
end

-- The instrument of each track, by track name.
local function instruments(session)
  local found = {}
  for route in session:get_routes():iter() do
    local plugin = route:nth_plugin(0)
    if not plugin:isnil() then
      found[route:name()] = plugin:display_name()
    end
  end
  return found
end

local function expectInstruments(session, when)
  local found = instruments(session)
  for _, f in ipairs(formats) do
    check(when .. ": the " .. f[2] .. " track plays Quillark", found["Quillark " .. f[2]] == "Quillark")
  end
end

-- Release builds hide the dummy back end; it needs no sound card.
ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not check("the dummy audio back end is there", backend ~= nil) then return end
backend:set_device_name("Silence")
backend:set_sample_rate(rate)
backend:set_buffer_size(512)
if not check("the audio engine starts", AudioEngine:start(false) == 0) then return end

local session = create_session(dir, name, rate)
if not check("a new session is made", session ~= nil) then return end

for _, f in ipairs(formats) do
  local info = ARDOUR.LuaAPI.new_plugin_info("Quillark", f[1])
  if check("Ardour finds the " .. f[2], not info:isnil()) then
    local tracks = session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                                          true, info, nil, nil, 1, "Quillark " .. f[2],
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    check("a MIDI track with the " .. f[2] .. " is added", tracks:size() == 1)
  end
end
expectInstruments(session, "new session")

-- Roll until two seconds of the engine's own time have passed (a loaded
-- machine may take far longer than that), then stop.
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local rolled = 0
for _ = 1, 120 do
  sleep(1)
  rolled = session:transport_sample()
  if session:transport_rolling() and rolled >= 2 * rate then break end
end
check("the transport rolls with both instruments (" .. rolled .. " samples)",
      session:transport_rolling() and rolled >= 2 * rate)
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)

-- Ardour switches off the input of the VST3 on a MIDI track (its LV2 ports
-- stay): the plug-in must know, so that its page keeps the audio capture
-- off and says why.
local withoutInput = pluginLogCount("0 in / 2 out")
local toldSo = pluginLogCount("no audio reaches the Context input on this track")
check("the VST3 on its MIDI track knows no audio reaches it (" .. withoutInput .. " preparation(s) without input, "
        .. toldSo .. " noted)", withoutInput > 0 and toldSo == withoutInput)

-- What a musician does to feed it (the strip's "Pin Connections...", then
-- "Sidechain" and an audio track picked for it): a sidechain input, fed by a
-- send from the audio track. Ardour connects the sidechain to the plug-in's
-- two inputs itself, and the VST3 is prepared with them. The LV2 track is
-- off meanwhile, so that each preparation logged is the VST3's. Everything
-- is held in the function alone: the session must not outlive its close in
-- a reference of the script's.
local function feedThroughSidechain()
  local lv2Track = session:route_by_name("Quillark LV2")
  local vst3Track = session:route_by_name("Quillark VST3")
  local audioTrack = session:new_audio_track(2, 2, nil, 1, "Context audio", ARDOUR.PresentationInfo.max_order,
                                             ARDOUR.TrackMode.Normal, true):front()
  lv2Track:set_active(false, nil)
  local preparedWithInput = pluginLogCount(" 2 in / 2 out")
  local instrument = vst3Track:nth_plugin(0)
  local sidechainAdded = vst3Track:add_sidechain(instrument)
  local sidechain = instrument:to_insert():sidechain_input()
  local send = ARDOUR.LuaAPI.new_send(session, audioTrack, audioTrack:amp()):to_send()
  local connected = 0
  for port = 0, 1 do
    if send:output():nth(port):connect(sidechain:nth(port):name()) == 0 then connected = connected + 1 end
  end
  check("a sidechain fed from an audio track's send is added to the VST3 (" .. connected .. " port(s) connected)",
        sidechainAdded and connected == 2)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 60 do
    if pluginLogCount(" 2 in / 2 out") > preparedWithInput then break end
    sleep(1)
  end
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  check("the VST3 is prepared with the sidechain as its Context input ("
          .. pluginLogCount(" 2 in / 2 out") - preparedWithInput .. " preparation(s) with 2 in, "
          .. pluginLogCount("0 in / 2 out") - withoutInput .. " more without)",
        pluginLogCount(" 2 in / 2 out") > preparedWithInput and pluginLogCount("0 in / 2 out") == withoutInput)
  lv2Track:set_active(true, nil)
end
feedThroughSidechain()
collectgarbage()

check("the session is saved", session:save_state("", false, false, false, false, false) == 0)
close_session()

session = load_session(dir, name)
if not check("the saved session loads", session ~= nil) then return end
expectInstruments(session, "reloaded session")
close_session()

-- Ardour may let go of a plug-in instance after the session has closed; a
-- user's Ardour waits for that before it quits, and so does this check, by
-- counting the instances the plug-in's own log says it made and destroyed.
local function instancesAlive()
  local created, destroyed = pluginLogCount("] processor created"), pluginLogCount("] processor destroyed")
  return created - destroyed, created
end
local alive, made = instancesAlive()
for _ = 1, 60 do
  if alive == 0 then break end
  sleep(1)
  alive, made = instancesAlive()
end
check("Ardour destroys every instance it made (" .. made .. " made, " .. alive .. " left)", made > 0 and alive == 0)
print("closed")
