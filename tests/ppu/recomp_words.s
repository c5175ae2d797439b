# The instructions of the printer tests, looked up by their text.
addi 3,0,5
