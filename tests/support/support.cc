// Test support library; the fixtures live in the other files of this folder.
