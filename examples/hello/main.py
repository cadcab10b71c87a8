import sys
print("Hello from a packaged application")
print("running from", sys._JOVPASS)
