local rounds = tonumber(arg[1]) or 1
-- Lua strings are immutable: appending goes through a buffer table.
local s
for _ = 1, rounds do
    local parts = {}
    for k = 1, 1000000 do parts[k] = "x" end
    s = table.concat(parts)
end
print(#s)
