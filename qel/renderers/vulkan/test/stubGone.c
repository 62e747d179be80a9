/* The dependency of one broken loader stand-in; never installed beside it. */
int
StubGone(void)
{
   return 1;
}
