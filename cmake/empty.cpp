// Lets a library target exist before its folder holds code.
