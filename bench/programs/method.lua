local rounds = tonumber(arg[1]) or 1
local Point = {}
Point.__index = Point
function Point:move(dx)
    self.x = self.x + dx
end
local point
for _ = 1, rounds do
    point = setmetatable({x = 0, y = 0}, Point)
    for i = 1, 12000000 do
        point:move(2)
        point.y = point.x - i
    end
end
print(point.x + point.y)
