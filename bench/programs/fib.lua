local rounds = tonumber(arg[1]) or 1
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local f
for _ = 1, rounds do f = fib(27) end
print(f)
