import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
class Point:
    def __init__(self):
        self.x = 0
        self.y = 0
    def move(self, dx):
        self.x = self.x + dx
for _ in range(rounds):
    point = Point()
    for i in range(1, 12000001):
        point.move(2)
        point.y = point.x - i
print(point.x + point.y)
