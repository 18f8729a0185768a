-- The table lookup of yvbench's "lookup" program: rooms searched by name in a while loop,
-- keys built from numbers, and a three-way choice on what was found.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local ROOM_COUNT = 24
local rooms = {}

local function find_room(name)
  local j = 1
  while j <= ROOM_COUNT do
    if rooms[j].name == name then
      return j
    end
    j = j + 1
  end
  return 0
end

common.run(function(n)
  for k = 1, ROOM_COUNT do
    rooms[k] = {name = "ROOM" .. k, source = 0, uses = 0}
  end
  local total = 0
  for i = 1, n do
    local key = "ROOM" .. (i % (ROOM_COUNT + 1))
    local k = find_room(key)
    if k == 0 then
      total = total + 7
    elseif k <= 8 then
      rooms[k].uses = rooms[k].uses + 1
      total = total + rooms[k].uses
    else
      total = total + k * 2
    end
    total = total % 1000003
  end
  return total
end)
