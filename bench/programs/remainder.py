i = 0
s = 0
while i < 50000000:
    s = s + i % 7
    i = i + 1
print(s)
