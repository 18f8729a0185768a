-- yvbench's "select" program: the dispatcher of "switch" written with SELECT and ACTIVE, which a
-- Lua programmer writes as the same if / elseif chain: the twin of "switch" runs.
dofile((arg[0]:match("^(.*[/\\])") or "./") .. "switch.lua")
