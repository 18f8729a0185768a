-- The named-wait tick of timerbench in Lua 5.4: a table of n waits by name, and per pass a
-- snapshot in name order and a count down of each. Prints the best ns per pass.
local n = tonumber(arg[1]) or 10000
local passes = tonumber(arg[2]) or 200
local names, waits = {}, {}
for i = 1, n do
  names[i] = string.format("W%05d", i - 1)
  waits[names[i]] = { name = names[i], ticks = math.maxinteger }
end
table.sort(names)
local best = math.huge
for _ = 1, 5 do
  local started = os.clock()
  for _ = 1, passes do
    local snapshot = {}
    for i = 1, #names do snapshot[i] = waits[names[i]] end
    local expired = {}
    for i = 1, #snapshot do
      local w = snapshot[i]
      w.ticks = w.ticks - 1
      if w.ticks < 1 then expired[#expired + 1] = w end
    end
    for i = 1, #expired do waits[expired[i].name] = nil end
  end
  local elapsed = (os.clock() - started) / passes
  if elapsed < best then best = elapsed end
end
print(string.format("%.1f", best * 1e9))
