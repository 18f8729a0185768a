-- yvbench's "commands" program: commands built from names and numbers, then tested.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local names = {"POWER", "INPUT", "VOLUME", "MUTE"}
  local hits = 0
  for i = 1, n do
    local cmd = names[i % 4 + 1] .. "=" .. tostring(i % 100)
    if cmd:sub(1, 5) == "POWER" then
      hits = hits + 1
    end
    if cmd:find("=5", 1, true) then
      hits = hits + 2
    end
    hits = (hits + #cmd) % 1000003
  end
  return hits
end)
