// Entry point of the application module; the runner calls it once.
