class Point:
    def __init__(self):
        self.x = 0
        self.y = 0
    def move(self, dx):
        self.x = self.x + dx
point = Point()
for i in range(1, 12000001):
    point.move(2)
    point.y = point.x - i
print(point.x + point.y)
