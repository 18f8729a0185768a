-- Shared by the three programs: runs `body(n)` a few times and prints the best time per
-- iteration in nanoseconds and the checksum the body returned, for yvbench to read.
local M = {}

function M.run(body)
  local n = tonumber(arg[1]) or 1000000
  local runs = tonumber(arg[2]) or 3
  local best, checksum = math.huge, nil
  for _ = 1, runs do
    local started = os.clock()
    checksum = body(n)
    local elapsed = os.clock() - started
    if elapsed < best then best = elapsed end
  end
  print(string.format("%.3f %d", best * 1e9 / n, checksum))
end

return M
