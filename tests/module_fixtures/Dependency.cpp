// A library that a module needs, removed by the test to stand for a missing libmosquitto.
extern "C" int rack_fixture_dependency()
{
    return 1;
}
