-- The reply parser shared by yvbench's "parse200" and "parse20" programs: a reply is
-- KEY=VALUE fields, each ended by ';'. A value with digits adds its first number three times,
-- any other adds its length and the code of its key's first letter.
local M = {}

local function parse(reply)
  local sum = 0
  for key, value in reply:gmatch("([^=;]*)=([^;]*);") do
    local number = tonumber(value:match("[-+]?%d+")) or 0
    if number ~= 0 then
      sum = sum + number * 3
    else
      sum = sum + #value + key:byte(1)
    end
  end
  return sum
end

-- Parses reply i % #replies + 1 in iteration i, as the program does.
function M.body(replies)
  local count = #replies
  return function(n)
    local total = 0
    for i = 1, n do
      total = (total + parse(replies[i % count + 1])) % 1000003
    end
    return total
  end
end

return M
