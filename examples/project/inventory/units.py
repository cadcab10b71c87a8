def grams(text):
    number, unit = text.split()
    return float(number) * {"g": 1, "kg": 1000}[unit]
