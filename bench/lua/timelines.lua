-- The 10 ms timeline step of timerbench in Lua 5.4: n repeating timelines of ten times
-- (100 ms to 1000 ms), each firing calls a handler that counts. Prints the best ns per step.
local n = tonumber(arg[1]) or 200
local steps = tonumber(arg[2]) or 1000
local count = 0
local function handler(id, sequence, time, repetition) count = count + 1 end
local function make(id)
  local t = { id = id, times = {}, elapsed = {}, fired = {}, repetitions = 0, running = true }
  for i = 1, 10 do t.times[i] = i * 100; t.elapsed[i] = 0; t.fired[i] = false end
  return t
end
local timelines = {}
for id = 1, n do timelines[id] = make(id) end
local function step()
  for _, t in ipairs(timelines) do
    if t.running then
      local all = true
      for i = 1, #t.times do
        if not t.fired[i] then
          local e = t.elapsed[i] + 10
          if e < t.times[i] then
            t.elapsed[i] = e
            all = false
          else
            t.fired[i] = true
            t.elapsed[i] = e - t.times[i]
            handler(t.id, i, e, t.repetitions)
          end
        end
      end
      if all then
        for i = 1, #t.fired do t.fired[i] = false end
        t.repetitions = t.repetitions + 1
      end
    end
  end
end
local best = math.huge
for _ = 1, 5 do
  local started = os.clock()
  for _ = 1, steps do step() end
  local elapsed = (os.clock() - started) / steps
  if elapsed < best then best = elapsed end
end
print(string.format("%.1f", best * 1e9))
