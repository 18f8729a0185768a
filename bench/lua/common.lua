-- Shared by the programs: runs `body(n)` a few times and prints the best time per iteration in
-- nanoseconds and the checksum the body returned, for yvbench to read.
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

-- run() of the usual body of a program whose loop adds f(i) up: acc = (acc + f(i)) % 1000003
-- for i = 1..n, acc starting from 0.
function M.run_sum(f)
  M.run(function(n)
    local acc = 0
    for i = 1, n do
      acc = (acc + f(i)) % 1000003
    end
    return acc
  end)
end

-- The numbers "sort" and "qsort" put in order: count of them below 1000 into t, made from
-- seed; gives the seed after them.
function M.generate(t, count, seed)
  for k = 1, count do
    seed = (seed * 1103 + 12345) % 65536
    t[k] = seed % 1000
  end
  return seed
end

return M
